// Crypto-miner configuration: a stratum pool address beside the miner's own settings keys.
rule MinerConfig
{
  meta:
    threat = "Linux.Miner.Config"
    danger = "medium"
    type = 4
  strings:
    $pool = { 73 74 72 61 74 75 6d 2b 74 63 70 3a 2f 2f }
    $pool_tls = { 73 74 72 61 74 75 6d 2b 73 73 6c 3a 2f 2f }
    $donate = { 22 64 6f 6e 61 74 65 2d 6c 65 76 65 6c 22 }
    $pools = { 22 70 6f 6f 6c 73 22 }
  condition:
    ($pool or $pool_tls) and ($donate or $pools)
}
