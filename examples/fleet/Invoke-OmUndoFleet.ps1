<#
.SYNOPSIS
  om_undo on many Windows servers at once, for shops without Ansible: every
  server previewed into one table, exactly the rows an operator left
  restored, a report on each server.

.DESCRIPTION
  The steps and the om_undo calls of the Ansible playbooks beside it
  (README.md), through PowerShell remoting:

    .\Invoke-OmUndoFleet.ps1 -Step Preview -Servers servers.csv
    (in fleet\plan.csv, delete the rows to leave alone; save it as CSV, UTF-8)
    .\Invoke-OmUndoFleet.ps1 -Step Restore -Servers servers.csv

  servers.csv names each server as remoting reaches it, the folder of its
  scanner's log, om_undo's path there, and an id list's drive letters if
  it has one (VOLUME=LETTER, separated by spaces):

    host,folder,om_undo,drives
    fs01,D:\AV,C:\Program Files\om_undo\om_undo.exe,
    fs02,E:\Scanner,C:\Tools\om_undo.exe,SRV1=D SRV2=E

  Each step calls om_undo on up to -ThrottleLimit servers at once
  (Invoke-Command). A server where another om_undo run is working (status 8)
  is asked again, -BusyRetries times, -BusyDelay seconds apart. Restore goes
  through the servers -BatchSize at a time and stops before the next batch
  when more than -MaxFailPercentage of a batch failed (status 3: needs a
  person; or om_undo did not run to its end). Everything it writes is in
  -FleetDir: plan.csv, previews\, previews.csv, reports\HOST.txt and
  reports\summary.txt.

  This script has not been run where om_undo is built and tested: PowerShell
  is not part of Debian. Its om_undo calls are the playbooks', which the
  test suite runs; tests/e2e/fleet.py checks that the two lists below are
  theirs.
#>
[CmdletBinding()]
param(
  [Parameter(Mandatory = $true)] [ValidateSet('Preview', 'Restore')] [string] $Step,
  [Parameter(Mandatory = $true)] [string] $Servers,
  [string] $FleetDir = (Join-Path $PSScriptRoot 'fleet'),
  [int] $ThrottleLimit = 32,
  [int] $BusyRetries = 10,
  [int] $BusyDelay = 30,
  [int] $BatchSize = 25,
  [int] $MaxFailPercentage = 0,
  [ValidatePattern('^[A-Za-z0-9._:-]{1,64}$')]
  [string] $RunId = ('fleet-' + [DateTime]::UtcNow.ToString('yyyyMMddTHHmmssZ')),
  [pscredential] $Credential
)
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

# The om_undo calls: the playbooks' (preview.yml, restore.yml), word for word.
$PreviewArguments = @('--list', '--csv', '--utf8')
$RestoreArguments = @('--plan', '-', '--json', '--utf8', '--run-id', $RunId)

# What each exit status means after a restore, and what to do about it.
$Meaning = @{
  0 = @('every approved entry is back', 'nothing')
  3 = @('NEEDS A PERSON: the log, the plan or the run''s journal could not be read or trusted',
        'look at the server (om_undo''s words are below); nothing was restored')
  6 = @('some approved entries are not back (listed below)',
        'look at each entry not back: mount or make what it needs, then preview and restore this server again')
  7 = @('nothing to do: no approved row matches an entry any more (restored already, or changed since the preview)',
        'nothing; preview again to see what is left')
  8 = @('BUSY: another om_undo run is working in the folder (asked again until the retries ran out)',
        'restore it again later (-Servers with this server alone)')
}

$Call = [IO.File]::ReadAllText((Join-Path $PSScriptRoot 'files\om_undo_call.ps1'))
$Utf8 = New-Object System.Text.UTF8Encoding($false)
$Bom = [char]0xFEFF
$Remoting = @{}
if ($Credential) { $Remoting.Credential = $Credential }
$Table = Join-Path $FleetDir 'plan.csv'
New-Item -ItemType Directory -Force -Path (Join-Path $FleetDir 'previews'), (Join-Path $FleetDir 'reports') | Out-Null

function Get-Text([byte[]] $Bytes) {
  $text = $Utf8.GetString($Bytes)
  if ($text.StartsWith($Bom)) { $text = $text.Substring(1) }
  return $text
}

# Calls om_undo on each server of $Targets (rows of servers.csv) with its
# arguments (from $ArgumentsOf) and standard input (from $InputOf, base64),
# up to $ThrottleLimit at once; a server still busy is asked again. Returns
# a hashtable: host -> Status (null: om_undo could not be reached or run),
# Output (bytes), Errors (text).
function Invoke-OmUndo($Targets, [scriptblock] $ArgumentsOf, [scriptblock] $InputOf) {
  $results = @{}
  $byHost = @{}
  foreach ($server in $Targets) { $byHost[$server.host] = $server }
  $unreached = @()
  $sessions = @(New-PSSession -ComputerName @($Targets | ForEach-Object { $_.host }) `
      -ThrottleLimit $ThrottleLimit @Remoting -ErrorAction SilentlyContinue -ErrorVariable unreached)
  foreach ($problem in $unreached) {
    $name = $problem.TargetObject
    if ($name -is [System.Management.Automation.Runspaces.PSSession]) { $name = $name.ComputerName }
    $results["$name"] = [pscustomobject]@{ Status = $null; Output = [byte[]]@(); Errors = "not reached: $problem" }
  }
  try {
    # Each session keeps its own call: one Invoke-Command then runs them all.
    foreach ($session in $sessions) {
      $server = $byHost[$session.ComputerName]
      $call = @{
        Exe = $server.om_undo
        Folder = $server.folder
        Arguments = [string[]](& $ArgumentsOf $server)
        InputBase64 = [string](& $InputOf $server)
      }
      Invoke-Command -Session $session -ScriptBlock { param($c) $global:OmUndoCall = $c } -ArgumentList $call
    }
    $pending = $sessions
    for ($try = 0; $pending.Count -gt 0; $try++) {
      $failures = @()
      $answers = Invoke-Command -Session $pending -ThrottleLimit $ThrottleLimit -ScriptBlock {
        param($Body)
        $c = $global:OmUndoCall
        & ([scriptblock]::Create($Body)) -Exe $c.Exe -Folder $c.Folder -Arguments $c.Arguments -InputBase64 $c.InputBase64
      } -ArgumentList $Call -ErrorAction SilentlyContinue -ErrorVariable failures
      foreach ($answer in $answers) {
        $results[$answer.PSComputerName] = [pscustomobject]@{
          Status = $answer.Status
          Output = [Convert]::FromBase64String($answer.Output)
          Errors = $answer.Errors
        }
      }
      foreach ($failure in $failures) {
        $origin = $failure.PSObject.Properties['OriginInfo']
        if (-not $origin -or -not $origin.Value) { throw $failure }
        $name = "$($origin.Value.PSComputerName)"
        $results[$name] = [pscustomobject]@{ Status = $null; Output = [byte[]]@(); Errors = "$failure" }
      }
      $busy = @($pending | Where-Object { $results[$_.ComputerName].Status -eq 8 })
      if ($busy.Count -eq 0 -or $try -ge $BusyRetries) { break }
      Write-Host ("Another om_undo run is working on {0}; asking again in {1} s ({2} tries left)" -f
                  (($busy | ForEach-Object { $_.ComputerName }) -join ', '), $BusyDelay, ($BusyRetries - $try))
      Start-Sleep -Seconds $BusyDelay
      $pending = $busy
    }
  } finally {
    if ($sessions.Count -gt 0) { Remove-PSSession -Session $sessions }
  }
  return $results
}

function Get-Drives($Server) {
  $words = @()
  if ($Server.PSObject.Properties['drives'] -and $Server.drives) {
    foreach ($drive in ($Server.drives -split '\s+' | Where-Object { $_ })) { $words += '--drive', $drive }
  }
  return $words
}

$list = @(Import-Csv -LiteralPath $Servers)

if ($Step -eq 'Preview') {
  $results = Invoke-OmUndo $list { param($s) $PreviewArguments + @(Get-Drives $s) } { param($s) '' }
  $kept = @()
  if (Test-Path -LiteralPath $Table) {
    $kept = @(Import-Csv -LiteralPath $Table | Where-Object { -not $results.ContainsKey($_.host) })
  }
  $fresh = @()
  $said = @()
  foreach ($server in $list) {
    $result = $results[$server.host]
    $what = ''
    $rows = 0
    if ($null -ne $result -and $result.Status -eq 0) {
      [IO.File]::WriteAllBytes((Join-Path $FleetDir "previews\$($server.host).csv"), $result.Output)
      $entries = @((Get-Text $result.Output) | ConvertFrom-Csv)
      foreach ($entry in $entries) {
        $row = [ordered]@{ host = $server.host }
        foreach ($column in $entry.PSObject.Properties) { $row[$column.Name] = $column.Value }
        $fresh += [pscustomobject]$row
      }
      $rows = $entries.Count
      $what = if ($rows) { "$rows rows in the table" } else { "nothing to restore: $($result.Errors.Trim())" }
    } elseif ($null -ne $result -and $result.Status -eq 3) {
      $what = "NEEDS A PERSON: om_undo cannot read or trust the log; no rows: $($result.Errors.Trim())"
    } elseif ($null -ne $result -and $result.Status -eq 8) {
      $what = 'BUSY: another om_undo run is working in the folder (asked again until the retries ran out); no rows: preview it again later'
    } else {
      $what = "FAILED: status $(if ($result) { $result.Status }): $(if ($result) { $result.Errors })"
    }
    $said += [pscustomobject]@{ host = $server.host; status = $(if ($result) { $result.Status }); rows = $rows; what = $what }
    Write-Host "$($server.host): $what"
  }
  $all = @($kept) + @($fresh)
  if ($all.Count -gt 0) { $all | Export-Csv -LiteralPath $Table -NoTypeInformation -Encoding UTF8 }
  $previews = Join-Path $FleetDir 'previews.csv'
  $older = @()
  if (Test-Path -LiteralPath $previews) {
    $older = @(Import-Csv -LiteralPath $previews | Where-Object { -not $results.ContainsKey($_.host) })
  }
  @($older) + @($said) | Export-Csv -LiteralPath $previews -NoTypeInformation -Encoding UTF8
  Write-Host "The table: $Table, $($all.Count) rows. Delete the rows to leave alone, then -Step Restore."
  exit 0
}

# Restore: the rows left in the table are each server's plan.
$approved = @(Import-Csv -LiteralPath $Table)
if ($approved.Count -eq 0) {
  Write-Host "$Table has no rows: nothing is approved, nothing restored."
  exit 0
}
$columns = @($approved[0].PSObject.Properties | ForEach-Object { $_.Name } | Where-Object { $_ -ne 'host' })
$plans = @{}
foreach ($group in ($approved | Group-Object -Property host)) {
  $lines = @($group.Group | Select-Object -Property $columns | ConvertTo-Csv -NoTypeInformation)
  # The byte-order mark says the names are UTF-8, as --utf8 wrote them.
  $plans[$group.Name] = @{
    Rows = $group.Count
    Base64 = [Convert]::ToBase64String($Utf8.GetBytes($Bom + (($lines -join "`r`n") + "`r`n")))
  }
}
$strangers = @($plans.Keys | Where-Object { $_ -notin @($list | ForEach-Object { $_.host }) })
if ($strangers.Count) { Write-Host "The table has rows for servers not in $Servers, left alone: $($strangers -join ', ')" }
Write-Host "Restore run $RunId (each server's OM_UNDO.LOG and OM_UNDO.CSV name it)."

$summary = @()
$stopped = $false
$targets = @($list | Where-Object { $plans.ContainsKey($_.host) })
foreach ($server in @($list | Where-Object { -not $plans.ContainsKey($_.host) })) {
  $summary += "{0,-16} {1,-22} not restored: no approved rows" -f $server.host, $RunId
}
for ($at = 0; $at -lt $targets.Count -and -not $stopped; $at += $BatchSize) {
  $batch = @($targets[$at..([Math]::Min($at + $BatchSize, $targets.Count) - 1)])
  $results = Invoke-OmUndo $batch { param($s) $RestoreArguments + @(Get-Drives $s) } { param($s) $plans[$s.host].Base64 }
  $failed = 0
  foreach ($server in $batch) {
    $result = $results[$server.host]
    $status = if ($result) { $result.Status } else { $null }
    $lines = @("om_undo on $($server.host), restore run $RunId", '', "Approved rows: $($plans[$server.host].Rows)")
    if ($null -ne $status -and $Meaning.ContainsKey([int]$status)) {
      $outcome = "status ${status}: $($Meaning[[int]$status][0])"
      $lines += "Restore: $outcome", "What to do: $($Meaning[[int]$status][1])"
      if ($status -eq 3) { $failed++ }
    } else {
      $outcome = "FAILED: status ${status}"
      $lines += "Restore: $outcome", 'What to do: look at the server: om_undo did not run to its end'
      $failed++
    }
    if ($result -and $result.Output.Length) {
      $lines += '', 'Entries (om_undo --json):'
      foreach ($line in ((Get-Text $result.Output) -split "`n" | Where-Object { $_.Trim() })) {
        $row = ConvertFrom-Json $line
        if ($row.PSObject.Properties['counts']) {
          $lines += '', ('Counts: ' + (($row.counts.PSObject.Properties | ForEach-Object { "$($_.Name) $($_.Value)" }) -join ', '))
        } else {
          $text = "  {0,-12} {1,-6} {2}  (was {3})" -f $row.outcome, $row.kind, $row.original, $row.quarantined
          if ($row.kept_as) { $text += "; the file in its way kept as $($row.kept_as)" }
          if ($row.reason) { $text += ": $($row.reason) [$($row.code)]" }
          $lines += $text
        }
      }
    }
    if ($status -ne 0 -and $result -and $result.Errors) { $lines += '', 'om_undo said:', $result.Errors }
    [IO.File]::WriteAllText((Join-Path $FleetDir "reports\$($server.host).txt"), ($lines -join "`r`n") + "`r`n", $Utf8)
    $summary += "{0,-16} {1,-22} {2}" -f $server.host, $RunId, $outcome
  }
  if ($failed * 100 -gt $MaxFailPercentage * $batch.Count) {
    $stopped = $true
    Write-Host "$failed of $($batch.Count) servers of this batch failed: no further batch is restored."
  }
}
$summary | Set-Content -LiteralPath (Join-Path $FleetDir 'reports\summary.txt') -Encoding UTF8
$summary | ForEach-Object { Write-Host $_ }
if ($stopped) { exit 1 }
exit 0
