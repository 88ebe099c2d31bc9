/*
 * Decides whether a show's list of commands may run and, if so, hands them one by one to a shell
 * hook. The text is split at commas and every command is judged before the first one starts, so a
 * single refusal stops the whole list. A command is judged by its first word and by the file that
 * would reach the shell, since each reduction recognises spellings the other leaves alone; batch
 * files also have their parameters examined. When the shell reports a missing file or path, the
 * command is tried again in another form.
 */
#include "KivLib2/KivViewer/KivCommandFilter.h"

#include "RixLib/Win32/tyrStringUtils.h"

#include <algorithm>
#include <array>

#ifdef _WIN32
#include <windows.h>
#else
#include "RixLib/rixUTF8.h"

#include <cstdlib>
#endif

const char16_t kProhibitedCommandMessage[] =
    u"Command line contains prohibited command and will not be performed.";

namespace {

// Sorted, so that a lookup is a search by halving.
constexpr std::array<std::u16string_view, 53> kProhibitedWords = [] {
    // The size must equal the number of words. A larger one would leave empty views in the array,
    // and an empty command would then count as prohibited.
    std::array<std::u16string_view, 53> words{
        u">", u"at", u"attrib", u"call", u"cmd", u"command", u"copy", u"del", u"deltree", u"erase",
        u"for", u"format", u"fdisk", u"runonce", u"move", u"net", u"runas", u"net1", u"ren",
        u"rename", u"replace", u"rmdir", u"rd", u"recover", u"regedit", u"rundll", u"qstart",
        u"start", u"sys", u"type", u"xcopy", u"regsrv", u"regedt32", u"regsvr32", u"rcp", u"ftp",
        u"tftp",
        // System tools that start scripts, change the registry or services, or fetch files.
        u"rundll32", u"powershell", u"pwsh", u"wscript", u"cscript", u"mshta", u"msiexec", u"reg",
        u"regini", u"schtasks", u"sc", u"wmic", u"bitsadmin", u"certutil", u"bash", u"wsl"};
    // The lookup is a binary search and needs this order; sorting here lets new words be added
    // anywhere in the list.
    std::sort(words.begin(), words.end());
    return words;
}();

bool IsBlankOrTab(char16_t c) {
    return c == u' ' || c == u'\t';
}

WideString LowerAscii(WideString text) {
    for (char16_t& c : text)
        c = AsciiLowerChar(c);
    return text;
}

// The value of an environment variable, or false when it is not set.
bool LookupEnvironment(const WideString& name, WideString& value) {
#ifdef _WIN32
    const auto* wname = reinterpret_cast<const wchar_t*>(name.c_str());
    // With no buffer the call returns the size including the closing zero; the second call returns
    // the length without it. A good answer is therefore below size, and got >= size means the
    // value grew in between.
    DWORD size = GetEnvironmentVariableW(wname, nullptr, 0);
    if (size == 0)
        return false;
    // The value may change between the calls; a second short answer is taken as unset.
    WideString buffer(size, u'\0');
    DWORD got = GetEnvironmentVariableW(wname, reinterpret_cast<wchar_t*>(buffer.data()), size);
    if (got == 0 || got >= size)
        return false;
    buffer.resize(got);
    value = std::move(buffer);
    return true;
#else
    const char* found = std::getenv(WideToUTF8(name).c_str());
    if (!found)
        return false;
    // A value that cannot be converted counts as unset, so its reference stays as text and nothing
    // is raised.
    try {
        value = UTF8ToWide(found);
    } catch (...) {
        return false;
    }
    return true;
#endif
}

// "%NAME%" references replaced by their values once, as the shell does; an unset or
// unterminated reference stays as it is.
WideString ExpandEnvironmentRefs(WideStringView text) {
    // Values are appended to the output and not scanned again, so a "%" inside a value starts no
    // new reference. With A unset and B set to "x", "%A%B%" first gives "%A", then reads "%B%"
    // from the second sign on, and ends as "%Ax".
    WideString out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find(u'%', i);
        if (open == WideStringView::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        size_t close = text.find(u'%', open + 1);
        if (close == WideStringView::npos) {
            out.append(text.substr(open));
            break;
        }
        WideString value;
        WideString name(text.substr(open + 1, close - open - 1));
        if (!name.empty() && LookupEnvironment(name, value)) {
            out += value;
            i = close + 1;
        } else {
            // The closing sign may open the next reference.
            out.append(text.substr(open, close - open));
            i = close;
        }
    }
    return out;
}

// The file as the system opens it: references expanded, quotes gone, trailing blanks and
// points dropped.
WideString NormalizeFile(WideStringView file) {
    // Expansion comes first so that quotes, blanks and points brought in by a value are removed
    // too. Quotes go before the trimming, as a closing quote would otherwise hide the blank in
    // "cmd ".
    WideString name = ExpandEnvironmentRefs(file);
    std::erase(name, u'"');
    while (!name.empty() && (IsBlankOrTab(name.back()) || name.back() == u'.'))
        name.pop_back();
    return name;
}

// The tail must be given in lower case, because only the text is lowered.
bool EndsWithNoCase(const WideString& text, std::u16string_view tail) {
    return text.size() >= tail.size() && LowerAscii(text.substr(text.size() - tail.size())) == tail;
}

bool IsMissingFileResult(intptr_t result) {
    return result == 2 || result == 3;
}

} // namespace

WideString ExtractCommandWord(WideStringView command) {
    // Looked for in the whole command, before any quotes are considered, so a quoted ">" counts as
    // well.
    if (command.find(u'>') != WideStringView::npos)
        return u">";
    WideString text;
    bool quoted = false;
    for (char16_t c : command) {
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (c == u'@' || c == u'|')
            continue;
        // A quoted blank becomes "_" so that the search for the word's end does not stop inside a
        // quoted path: "C:\Program Files\App\app.exe" stays one word and reduces to "app".
        text.push_back(quoted && IsBlankOrTab(c) ? u'_' : c);
    }
    size_t start = 0;
    while (start < text.size() && IsBlankOrTab(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && !IsBlankOrTab(text[end]))
        ++end;
    WideString word = LowerAscii(text.substr(start, end - start));
    if (word.empty())
        return word;
    // Cutting after the last backslash and then after the last slash handles mixed paths: "a\b/c"
    // becomes "b/c", then "c".
    for (char16_t sep : {u'\\', u'/'}) {
        size_t at = word.rfind(sep);
        if (at != WideString::npos)
            word.erase(0, at + 1);
    }
    // Done after the folders are gone, otherwise a point in a folder name such as
    // "c:\v1.2\cmd.exe" would cut away the file.
    size_t point = word.find(u'.');
    if (point != WideString::npos)
        word.erase(point);
    return word;
}

WideString ReduceFileName(WideStringView file) {
    WideString name = NormalizeFile(file);
    // A drive prefix ("c:cmd") names a folder as much as a backslash does.
    size_t at = name.find_last_of(u"\\/:");
    if (at != WideString::npos)
        name.erase(0, at + 1);
    size_t point = name.find(u'.');
    if (point != WideString::npos)
        name.erase(point);
    return LowerCaseW(name);
}

// An exact match, so the caller must pass a word already lower-cased and stripped of folder and
// extension.
bool IsProhibitedWord(WideStringView word) {
    return std::binary_search(kProhibitedWords.begin(), kProhibitedWords.end(), word);
}

bool IsCommandAllowed(WideStringView command) {
    if (IsProhibitedWord(ExtractCommandWord(command)))
        return false;
    TCommandParts parts = SplitCommandFile(command);
    // Sees what the word check cannot. For "c:cmd /c" the word is "c:cmd", which is not listed,
    // while the file reduces to "cmd"; a "%NAME%" reference is likewise resolved only here.
    if (IsProhibitedWord(ReduceFileName(parts.File)))
        return false;
    WideString file = NormalizeFile(parts.File);
    // The extension is tested on the normalized file, so quotes, trailing points or a reference do
    // not hide it. Other files may carry these signs in their parameters.
    if (EndsWithNoCase(file, u".bat") || EndsWithNoCase(file, u".cmd"))
        return parts.Parameters.find_first_of(u"&|<>^%") == WideString::npos;
    return true;
}

std::vector<WideString> SplitCommandList(WideStringView text) {
    std::vector<WideString> commands;
    if (text.empty())
        return commands;
    // A text without a comma is returned untrimmed, unlike the pieces of a real list.
    if (text.find(u',') == WideStringView::npos) {
        commands.emplace_back(text);
        return commands;
    }
    WideString piece;
    bool quoted = false;
    // The added comma closes the last piece within the loop, so "a.exe," gives "a.exe" and an
    // empty command.
    for (char16_t c : WideString(text) + u',') {
        if (c == u'"')
            quoted = !quoted;
        if (c == u',' && !quoted) {
            commands.push_back(TrimW(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // A list ending inside quotes keeps its last piece as one command.
    if (!piece.empty())
        commands.push_back(TrimW(piece));
    return commands;
}

TCommandParts SplitCommandFile(WideStringView command) {
    bool quoted = !command.empty() && command.front() == u'"';
    WideStringView rest = quoted ? command.substr(1) : command;
    size_t end = rest.size();
    // Starting at 1 means that the first character never ends the file, so one leading blank does
    // not produce an empty file name.
    for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == u'"' || (!quoted && rest[i] == u' ')) {
            end = i;
            break;
        }
    }
    WideStringView file = rest.substr(0, end);
    WideStringView tail = rest.substr(end);
    // The quote that closes a quoted file belongs to the file, not to the parameters.
    if (quoted && !tail.empty() && tail.front() == u'"')
        tail.remove_prefix(1);
    WideString params(tail);
    // Inner quotes are dropped and one pair is put around the whole, so the parameters "a b" c are
    // handed on as "a b c" in a single pair.
    bool hadQuote = std::erase(params, u'"') > 0;
    TCommandParts parts{TrimW(file), TrimW(params)};
    if (quoted)
        parts.File = u'"' + parts.File + u'"';
    if (hadQuote && !parts.Parameters.empty())
        parts.Parameters = u'"' + parts.Parameters + u'"';
    return parts;
}

WideString StripEnclosingQuotes(WideStringView text) {
    if (text.size() > 5 && text.front() == u'"' && text.back() == u'"')
        return WideString(text.substr(1, text.size() - 2));
    return WideString(text);
}

int32_t ExecuteCommandList(WideStringView text, WideStringView folder, const TShellRunner& shell,
                           const TRefusalNotice& refuse) {
    std::vector<WideString> commands = SplitCommandList(text);
    if (commands.empty())
        return 0;
    // A separate pass before anything runs; checking inside the loop below would let earlier
    // commands start before a later one is refused.
    for (const WideString& command : commands) {
        if (!IsCommandAllowed(command)) {
            refuse(kProhibitedCommandMessage);
            return 0;
        }
    }
    int32_t started = 0;
    for (const WideString& command : commands) {
        TCommandParts parts = SplitCommandFile(command);
        if (parts.File.empty())
            continue;
        intptr_t result = shell(parts.File, parts.Parameters, u"");
        if (IsMissingFileResult(result)) {
            WideString file = StripEnclosingQuotes(parts.File);
            // Without parameters there are up to two more attempts: the bare file with the folder
            // as working folder, then folder and file joined. With parameters there is one,
            // without quotes and without the folder.
            if (parts.Parameters.empty()) {
                result = shell(file, u"", folder);
                if (IsMissingFileResult(result)) {
                    WideString dir(folder);
                    // "C:\show\" loses its backslash before the join adds one. A root such as
                    // "C:\" has 3 characters and keeps it.
                    if (dir.size() > 3 && dir.back() == u'\\')
                        dir.pop_back();
                    result = shell(dir + u"\\" + file, u"", u"");
                }
            } else {
                result = shell(file, StripEnclosingQuotes(parts.Parameters), u"");
            }
        }
        // Judges the last attempt made, so a command counts once at most, however often it was
        // tried.
        if (result > 32)
            ++started;
    }
    return started;
}
