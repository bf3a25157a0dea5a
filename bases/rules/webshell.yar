// One-line PHP injection that runs a base64 payload from the request; stripping the line cures.
rule PhpEvalInjection
{
  meta:
    threat = "PHP.Inject.EvalRequest"
    danger = "high"
    type = 3
    cure = "strip"
  strings:
    $cure = /<\?php @?eval\(base64_decode\(\$_(POST|GET|REQUEST|COOKIE)\[['"][A-Za-z0-9_]{1,32}['"]\]\)\); ?\?>/
  condition:
    $cure
}

// Web-shell marker: a request parameter handed straight to a shell.
rule PhpShellExecRequest
{
  meta:
    threat = "PHP.WebShell.ShellExec"
    danger = "high"
    type = 3
  strings:
    $exec = /(system|shell_exec|passthru)\(\$_(POST|GET|REQUEST)\[['"][A-Za-z0-9_]{1,32}['"]\]\)/
  condition:
    $exec
}
