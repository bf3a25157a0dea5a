// A reverse shell started from cron, rc or profile files; removing its lines cures.
rule ReverseShellLine
{
  meta:
    threat = "Linux.Backdoor.ReverseShell"
    danger = "high"
    type = 3
    cure = "lines"
  strings:
    $cure = /(bash|sh) -i >& ?\/dev\/tcp\/[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\/[0-9]{1,5}/
  condition:
    $cure and object_type == 3
}
