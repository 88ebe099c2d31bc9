// The command filter and the command-list runner behind the show's "run a program" actions.
// Platform-neutral: the shell and the message box are reached through the caller's hooks, so
// the splitting, the filter and the retries are tested on the host; winKivRunProgram binds
// them to ShellExecute.
//
// The filter guards against a show starting system tools (command interpreters, scripting
// hosts, registry and service tools, copy and delete commands); it is not a sandbox, and a
// show still runs the programs and documents it names. A command is refused by its command
// word, by the file it hands to the shell, and, for a batch file, by interpreter signs in its
// parameters. Files and parameters always go to the shell apart, never through an interpreter.
//
// Contract: pure functions, any thread; nothing raises except ExecuteCommandList, which passes
// on what its hooks raise.
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <functional>
#include <vector>

// The word the filter compares: ">" when the command redirects; else the first word (blanks
// inside double quotes count as part of it, "@", double quotes and "|" dropped), lower-cased,
// without folders and from its first point on.
WideString ExtractCommandWord(WideStringView command);

// The name of a file as the filter compares it: environment references expanded, double
// quotes removed, trailing blanks and points dropped (the system drops them too), folders and
// everything from the first point on cut, lower-cased.
WideString ReduceFileName(WideStringView file);

// True when the word (already reduced) is one of the prohibited command words.
bool IsProhibitedWord(WideStringView word);

// False when the command word or the reduced file is prohibited, or when a ".bat" or ".cmd"
// file gets parameters holding one of & | < > ^ % (its interpreter would act on them).
bool IsCommandAllowed(WideStringView command);

// The commands of a comma-separated list: commas inside double quotes do not split, each
// piece is trimmed of blanks. An empty text gives no command.
std::vector<WideString> SplitCommandList(WideStringView text);

// One command split into the file and the parameters handed to the shell.
struct TCommandParts {
    WideString File;
    WideString Parameters;
};
TCommandParts SplitCommandFile(WideStringView command);

// The text without its enclosing double quotes when it is longer than 5 characters and has
// them; otherwise unchanged.
WideString StripEnclosingQuotes(WideStringView text);

// Runs the shell for one file: (file, parameters or empty, working folder or empty) → the
// shell's result, above 32 for success.
using TShellRunner =
    std::function<intptr_t(WideStringView file, WideStringView parameters, WideStringView folder)>;
// Shows the refusal to the user.
using TRefusalNotice = std::function<void(WideStringView message)>;

// "Command line contains prohibited command and will not be performed."
extern const char16_t kProhibitedCommandMessage[];

// Splits the list, refuses all of it (one notice, nothing run) when any command is not
// allowed, else runs each command with a file in order; a missing file or path (codes 2 and
// 3) is retried relative to the folder. Returns how many commands were started (shell
// results above 32).
int32_t ExecuteCommandList(WideStringView text, WideStringView folder, const TShellRunner& shell,
                           const TRefusalNotice& refuse);
