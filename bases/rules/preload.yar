// A preloaded library that hides processes: it filters readdir and names the preload list.
rule PreloadProcessHider
{
  meta:
    threat = "Linux.Rootkit.PreloadHider"
    danger = "high"
    type = 3
  strings:
    $preload = { 2f 65 74 63 2f 6c 64 2e 73 6f 2e 70 72 65 6c 6f 61 64 }
    $readdir = { 72 65 61 64 64 69 72 }
    $filter = { 70 72 6f 63 65 73 73 5f 74 6f 5f 66 69 6c 74 65 72 }
  condition:
    uint32(0) == 0x464c457f and all of them
}
