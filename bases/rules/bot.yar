// IRC-controlled flooding bot: channel commands beside flood commands.
rule IrcFloodBot
{
  meta:
    threat = "Linux.Bot.IrcFlood"
    danger = "high"
    type = 3
  strings:
    $privmsg = { 50 52 49 56 4d 53 47 20 }
    $join = { 4a 4f 49 4e 20 23 }
    $udp = { 55 44 50 46 4c 4f 4f 44 }
    $syn = { 53 59 4e 46 4c 4f 4f 44 }
  condition:
    $privmsg and $join and ($udp or $syn)
}
