@echo off
rem Adds the scenery that BrackenfelloquistConfig.ini, beside this batch file, names.
cd /d "%~dp0"
brackenfelloquist.exe
if %ERRORLEVEL% EQU 1 echo The scenery was added.
if %ERRORLEVEL% EQU 2 echo The scenery was already there.
if %ERRORLEVEL% LSS 0 echo Refused with code %ERRORLEVEL%: see README.md.
