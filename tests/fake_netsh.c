/* Stands in for Windows' netsh.exe, which wine does not have for the
   firewall: appends its arguments as one line to the file beside itself
   named as it is plus ".calls", and reports success. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(void)
{
    /* The command line as the caller wrote it, less the program's name. */
    const wchar_t* line = GetCommandLineW();
    const wchar_t end = *line == L'"' ? L'"' : L' ';
    for (++line; *line && *line != end; ++line) { }
    if (*line == L'"') {
        ++line;
    }
    while (*line == L' ') {
        ++line;
    }
    wchar_t path[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 2;
    }
    wcscat(path, L".calls");
    FILE* calls = _wfopen(path, L"ab");
    if (!calls) {
        return 2;
    }
    char text[4096];
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, text, sizeof text, NULL, NULL);
    fprintf(calls, "%s\n", size > 0 ? text : "(too long)");
    return fclose(calls) == 0 ? 0 : 2;
}
