@echo off
rem zubrinox-batch.cmd: runs the transfers of a job file with zubrinox.exe, one
rem after the other, and prints a summary. Windows counterpart of the Linux
rem script zubrinox-batch, with the same job file.
rem
rem   zubrinox-batch.cmd [-p PROGRAM] [-C DIR] [-d YYYYMMDD] JOBFILE
rem
rem Job file: one job a line, fields separated by one or more blanks or tabs:
rem   TYPE  TERMINAL  SOURCE  DESTINATION  [FLAG]
rem There is no quoting: a field holds no blank or tab, and none of the
rem characters that cmd reads itself (double quote, percent sign, exclamation
rem mark, caret, ampersand, vertical bar, angle brackets). Empty lines and
rem lines whose first non-blank character is # are skipped. {date} in
rem DESTINATION becomes the run's date, YYYYMMDD. Relative paths are taken from
rem the working directory (-C, default the current one); the tool reads its
rem settings from ..\..\Files\Quandrix.Ini seen from there.
rem
rem Standard output: a header line, then one line per job in job-file order,
rem tab-separated: terminal, type, status (the tool's whole exit code), result
rem line (the last line the tool printed). Standard error: each job's own lines
rem from the tool, then the failed jobs. Errorlevel: 0 when every job exited 0,
rem 1 when any failed, 2 for a bad command line or job file (then nothing runs).
setlocal EnableExtensions DisableDelayedExpansion
set "me=zubrinox-batch"
set "program=%~dp0zubrinox.exe"
set "workdir="
set "day="
set "jobfile="
set "TAB=	"

if "%~1"=="--help" if "%~2"=="" goto help
:options
if "%~1"=="" goto options_done
if "%~1"=="-p" goto option_p
if "%~1"=="-C" goto option_c
if "%~1"=="-d" goto option_d
if defined jobfile goto usage_error
set "jobfile=%~f1"
shift
goto options
:option_p
if "%~2"=="" goto usage_error
set "program=%~f2"
shift & shift
goto options
:option_c
if "%~2"=="" goto usage_error
set "workdir=%~f2"
shift & shift
goto options
:option_d
if "%~2"=="" goto usage_error
set "day=%~2"
shift & shift
goto options
:options_done
if not defined jobfile goto usage_error

rem Paths may hold parentheses (Program Files (x86)): they are echoed only
rem outside parenthesized blocks.
if not exist "%jobfile%" goto no_jobfile
if not exist "%program%" goto no_program
if defined workdir if not exist "%workdir%\" goto no_workdir
if defined day (
  call :check_day
  if errorlevel 1 exit /b 2
)

rem Read and check the whole job file first: a bad line runs nothing.
set "mode=check"
set "count=0"
set "failed=0"
set "bad="
set "needday="
call :each_job
if defined bad exit /b 2
if %count%==0 goto no_jobs
if defined needday if not defined day (
  call :today
  if errorlevel 1 exit /b 2
)

set "scratch=%TEMP%\%me%-%RANDOM%%RANDOM%"
mkdir "%scratch%"
if not exist "%scratch%\" goto no_scratch
if defined workdir pushd "%workdir%"
echo terminal%TAB%type%TAB%status%TAB%result
set "mode=run"
call :each_job
if defined workdir popd
set "rc=0"
if not %failed%==0 (
  >&2 echo %me%: %failed% von %count% Jobs fehlgeschlagen:
  for /f "usebackq delims= eol=|" %%f in ("%scratch%\failed.txt") do >&2 echo %me%: Job %%f
  set "rc=1"
)
rmdir /s /q "%scratch%"
exit /b %rc%

rem Calls :job with the number of the job and the fields of every line of the
rem job file.
:each_job
set "jobno=0"
for /f "usebackq tokens=1-6 eol=#" %%a in ("%jobfile%") do call :job "%%a" "%%b" "%%c" "%%d" "%%e" "%%f"
exit /b 0

rem :job TYPE TERMINAL SOURCE DESTINATION FLAG EXTRA
:job
set "type=%~1"
if not defined type exit /b 0
if "%type:~0,1%"=="#" exit /b 0
set "term=%~2"
set "src=%~3"
set "dst=%~4"
set "flag=%~5"
set /a jobno+=1
if "%mode%"=="check" goto job_check
if defined dst call set "dst=%%dst:{date}=%day%%%"
"%program%" %type% %term% %src% %dst% %flag% >"%scratch%\out.txt" 2>"%scratch%\err.txt"
set "status=%errorlevel%"
rem The result is the last line the tool printed. It is only ever held in a
rem FOR variable, never expanded as %%...%%, so that whatever it holds is echoed
rem as it is.
if exist "%scratch%\last.txt" del "%scratch%\last.txt"
for /f "usebackq delims= eol=|" %%l in ("%scratch%\out.txt") do >"%scratch%\last.txt" echo:%%l
for /f "usebackq delims= eol=|" %%e in ("%scratch%\err.txt") do >&2 echo %me%: Job %jobno% (%term%): %%e
if not "%status%"=="0" set /a failed+=1
if not exist "%scratch%\last.txt" (
  echo %term%%TAB%%type%%TAB%%status%%TAB%
  if not "%status%"=="0" >>"%scratch%\failed.txt" echo %jobno% %type% %term% status %status%:
  exit /b 0
)
for /f "usebackq delims= eol=|" %%r in ("%scratch%\last.txt") do (
  echo %term%%TAB%%type%%TAB%%status%%TAB%%%r
  if not "%status%"=="0" >>"%scratch%\failed.txt" echo %jobno% %type% %term% status %status%: %%r
)
exit /b 0

:job_check
set "fields="
if "%~4"=="" set "fields=weniger"
if not "%~6"=="" set "fields=mehr"
if defined fields goto bad_job
set /a count+=1
if not "%dst:{date}=%"=="%dst%" set "needday=1"
exit /b 0
:bad_job
>&2 echo %me%: %jobfile%: Job %jobno% (%type% %term%): 4 oder 5 Felder erwartet (TYP TERMINAL QUELLE ZIEL [FLAG]), %fields% gefunden
set "bad=1"
exit /b 0

rem Today as YYYYMMDD, whatever the locale's date format: from WMI (wmic),
rem else from PowerShell; neither there: the run needs -d.
:today
for /f "skip=1 tokens=1" %%t in ('wmic os get LocalDateTime 2^>nul') do if not defined day set "day=%%t"
if defined day set "day=%day:~0,8%"
if defined day call :check_day 2>nul
if defined day if not errorlevel 1 exit /b 0
set "day="
for /f %%t in ('powershell -NoProfile -NonInteractive -Command "Get-Date -Format yyyyMMdd" 2^>nul') do set "day=%%t"
if defined day call :check_day 2>nul
if defined day if not errorlevel 1 exit /b 0
>&2 echo %me%: heutiges Datum nicht ermittelbar (weder wmic noch powershell): -d JJJJMMTT angeben
exit /b 1

rem Succeeds when %%day%% is eight digits.
:check_day
if not "%day:~7%"=="" if "%day:~8%"=="" goto check_day_digits
goto check_day_bad
:check_day_digits
for /f "delims=0123456789" %%x in ("%day%") do goto check_day_bad
exit /b 0
:check_day_bad
>&2 echo %me%: -d braucht ein Datum JJJJMMTT: %day%
exit /b 1

:no_jobfile
>&2 echo %me%: Jobdatei nicht lesbar: %jobfile%
exit /b 2
:no_program
>&2 echo %me%: Programm nicht gefunden: %program%
exit /b 2
:no_workdir
>&2 echo %me%: Arbeitsverzeichnis nicht gefunden: %workdir%
exit /b 2
:no_jobs
>&2 echo %me%: %jobfile%: keine Jobs
exit /b 2
:no_scratch
>&2 echo %me%: kein temporaeres Verzeichnis: %scratch%
exit /b 2

:usage_error
call :help >&2
exit /b 2

:help
echo usage: zubrinox-batch.cmd [-p PROGRAM] [-C DIR] [-d YYYYMMDD] JOBFILE
echo        zubrinox-batch.cmd --help
echo   -p PROGRAM  the transfer program (default: zubrinox.exe beside this script)
echo   -C DIR      the programs' working directory (default: the current one); the
echo               settings file is DIR\..\..\Files\Quandrix.Ini
echo   -d DATE     the date that replaces {date} (default: today, YYYYMMDD)
echo Job file lines: TYPE TERMINAL SOURCE DESTINATION [FLAG], separated by blanks
echo or tabs; '#' starts a comment line. Summary on stdout, tab-separated:
echo terminal, type, status, result line. Jobs run one after the other.
echo Errorlevel 0: all jobs succeeded; 1: some failed (listed on stderr);
echo 2: bad command line or job file.
exit /b 0
