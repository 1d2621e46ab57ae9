# One om_undo call on a Windows server: om_undo run in its log's folder with
# the arguments given, its standard input the bytes given (base64), and
# what it wrote to standard output handed back byte for byte (base64), with
# what it said on standard error and its exit status. Used by the playbooks
# (files/om_undo_call.ps1.j2) and by Invoke-OmUndoFleet.ps1 through
# PowerShell remoting, so that both make their calls the same way.
#
# PowerShell's own pipeline would turn om_undo's bytes into text in the
# console's code page and back: the process is started here with its
# streams redirected, and its output read as bytes.
param(
  [Parameter(Mandatory = $true)] [string] $Exe,
  [Parameter(Mandatory = $true)] [string] $Folder,
  [string[]] $Arguments = @(),
  [string] $InputBase64 = ''
)
$ErrorActionPreference = 'Stop'

# An argument as the C runtime that starts om_undo splits a command line:
# quoted when it holds a space or a quote, backslashes before a quote
# doubled.
function ConvertTo-CommandLineArgument([string] $Value) {
  if ($Value -ne '' -and $Value -notmatch '[\s"]') { return $Value }
  $quoted = [regex]::Replace($Value, '(\\*)"', '$1$1\"')
  $quoted = [regex]::Replace($quoted, '(\\+)$', '$1$1')
  return '"' + $quoted + '"'
}

try {
  $start = New-Object System.Diagnostics.ProcessStartInfo
  $start.FileName = $Exe
  $start.Arguments = (@($Arguments | ForEach-Object { ConvertTo-CommandLineArgument $_ }) -join ' ')
  $start.WorkingDirectory = $Folder
  $start.UseShellExecute = $false
  $start.RedirectStandardInput = $true
  $start.RedirectStandardOutput = $true
  $start.RedirectStandardError = $true
  # om_undo speaks to a person in the system's ANSI code page.
  $start.StandardErrorEncoding = [System.Text.Encoding]::Default
  $process = [System.Diagnostics.Process]::Start($start)
} catch {
  return [pscustomobject]@{ Status = $null; Output = ''; Errors = "om_undo could not be run: $_" }
}
$errors = $process.StandardError.ReadToEndAsync()
$output = New-Object System.IO.MemoryStream
$copying = $process.StandardOutput.BaseStream.CopyToAsync($output)
try {
  if ($InputBase64) {
    $bytes = [Convert]::FromBase64String($InputBase64)
    $process.StandardInput.BaseStream.Write($bytes, 0, $bytes.Length)
  }
  $process.StandardInput.Close()
} catch {
  # om_undo ended without reading it all (a wrong argument): its status says why.
}
$copying.Wait()
$process.WaitForExit()
[pscustomobject]@{
  Status = $process.ExitCode
  Output = [Convert]::ToBase64String($output.ToArray())
  Errors = $errors.Result
}
