; The Windows installer: a per-user install of tockmere.exe with no elevation prompt, a Start menu
; shortcut and an entry in the user's list of installed programs, in Simplified Chinese or English.
; scripts/package.sh builds it:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DEXE=... -DREADME=... -DLICENSE=... -DICON=...
;            -DOUTFILE=... deploy/windows/tockmere.nsi
; A 64-bit installer for the 64-bit program: it runs where 32-bit programs cannot.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Tockmere"
!define PUBLISHER "The Tockmere developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tockmere"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Setting the clock needs its own right; installing needs none, so the installer asks for none.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Tockmere"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tockmere.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used where the system's is neither.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString ShortcutComment ${LANG_SIMPCHINESE} "本机时钟与网络时间同步"
LangString ShortcutComment ${LANG_ENGLISH} "Keep this computer's clock in step with a web time service"
LangString ClockRightNote ${LANG_SIMPCHINESE} "设置时钟需要“更改系统时间”权限，或以管理员身份运行。"
LangString ClockRightNote ${LANG_ENGLISH} "Setting the clock needs the $\"Change the system time$\" right, or Run as administrator."

Section "Tockmere"
    SetOutPath "$INSTDIR"
    ; File records each file's time: scripts/package.sh gives them the release's, and this script
    ; takes no other time (no !define /date), so the installer is the same bytes at every build.
    File "/oname=tockmere.exe" "${EXE}"
    File "/oname=README.txt" "${README}"
    File "/oname=LICENSE.txt" "${LICENSE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\Tockmere.lnk" "$INSTDIR\tockmere.exe" "" \
        "$INSTDIR\tockmere.exe" 0 SW_SHOWNORMAL "" "$(ShortcutComment)"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tockmere.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    DetailPrint "$(ClockRightNote)"
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\Tockmere.lnk"
    Delete "$INSTDIR\tockmere.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
