/*
 * Splits command-line text into tokens and sorts them into switches with their values.
 * TokenizeCommandLine fills a string list, and ParseCommandLine files each value under the latest
 * switch in a TCommandsStorage, whose items are TCommand objects. The process's own command line
 * is read and parsed once, at the first call of an accessor, and those accessors hand out
 * references to the same shared object.
 */
#include "RixLib/Win32/tyrCommandLine.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixNumberText.h"

int32_t TCommandItem::AsInteger(int32_t defaultValue) const {
    return TextToIntDef(m_value, defaultValue);
}

TCommand::~TCommand() {
    FreeAll();
}

void TCommand::Dispose() {
    FreeAll();
    TKeyItem::Dispose();
}

void TCommand::AddValue(const WideString& value) {
    auto* item = new TCommandItem(value);
    // A negative result means the list did not take the item, so it is still ours to free before
    // throwing.
    if (Add(item) < 0) {
        item->Free();
        throw EOutOfMemory("Out of memory");
    }
}

TCommandsStorage::TCommandsStorage(int32_t bucketCount) : THashList(bucketCount) {}

TCommandsStorage::~TCommandsStorage() {
    // Deleted without Free: the switches and their values still go.
    ClearBuckets(true);
}

void TCommandsStorage::Dispose() {
    ClearBuckets(true);
    THashList::Dispose();
}

// Makes each item a TCommand, which the static_casts in Commands and ParseCommandLine rely on. The
// cached list is dropped because it would lack the new switch.
TKeyItem* TCommandsStorage::NewItem(THashItem* bucket, const WideString& key) {
    m_derived.clear();
    m_derivedValid = false;
    return new TCommand(bucket, key);
}

void TCommandsStorage::ItemRemoved(TKeyItem* item) {
    m_derived.clear();
    m_derivedValid = false;
    THashList::ItemRemoved(item);
}

TCommandItem* TCommandsStorage::Value(WideStringView name, int32_t index) {
    TCommand* command = Command(name);
    return command ? command->Item(index) : nullptr;
}

// Flattens the buckets on demand, so the order is that of the buckets, not of the command line.
// The returned reference is the cache itself: adding or removing a switch empties it.
const std::vector<TCommand*>& TCommandsStorage::Commands() {
    if (!m_derivedValid) {
        m_derived.clear();
        for (int32_t b = 0; b < BucketCount(); ++b)
            if (THashItem* bucket = BucketAt(b))
                for (TKeyItem* item = bucket->FirstItem(); item; item = item->NextItem())
                    m_derived.push_back(static_cast<TCommand*>(item));
        m_derivedValid = true;
    }
    return m_derived;
}

void TokenizeCommandLine(WideStringView text, TStringList& list) {
    size_t i = 0;
    size_t n = text.size();
    bool inQuotes = false;
    while (i < n) {
        while (i < n && text[i] <= u' ')
            ++i;
        if (i >= n)
            break;
        WideString token;
        // Quotes are dropped and may open mid-token: -a"b c"d gives -ab cd. An unclosed quote runs
        // to the end of the text, and "" gives an empty token.
        while (i < n && (inQuotes || text[i] > u' ')) {
            if (text[i] == u'"')
                inQuotes = !inQuotes;
            else
                token += text[i];
            ++i;
        }
        list.Add(token);
    }
}

void ParseCommandLine(WideStringView text, TStringList& list, TCommandsStorage& storage) {
    // The list may already hold tokens; parsing starts at the ones added here.
    int32_t first = list.Count();
    TokenizeCommandLine(text, list);
    TCommand* current = nullptr;
    for (int32_t i = first; i < list.Count(); ++i) {
        WideString token = list.Strings(i);
        if (token.empty())
            continue;
        // Quotes are gone by now, so a quoted "-x" counts as a switch too. For -Port 80 81 the
        // switch is port, with the values 80 and 81.
        if (token[0] == u'-') {
            current = static_cast<TCommand*>(storage.Ensure(LowerCaseW(token.substr(1))));
            continue;
        }
        // Values before the first switch go under the empty name, which a lone "-" also uses.
        if (!current)
            current = static_cast<TCommand*>(storage.Ensure(u""));
        current->AddValue(token);
    }
}

namespace {

struct TProcessCommandLine {
    WideString Text;
    TStringList Tokens;
    TCommandsStorage Storage;

    TProcessCommandLine() {
        // On failure the text is emptied, so parsing yields no tokens and no switches.
        if (!FileAPI().GetCommandLine(Text))
            Text.clear();
        ParseCommandLine(Text, Tokens, Storage);
    }
    ~TProcessCommandLine() { Tokens.Clear(); }
};

TProcessCommandLine& Process() {
    static TProcessCommandLine line;
    return line;
}

} // namespace

const WideString& CommandLineText() {
    return Process().Text;
}

TStringList& CommandLineTokens() {
    return Process().Tokens;
}

TCommandsStorage& CommandLine() {
    return Process().Storage;
}

bool HasToken(TStringList& tokens, WideStringView token) {
    // Compares whole tokens exactly, with case and the leading dash, unlike the lower-cased switch
    // names.
    for (int32_t i = 0; i < tokens.Count(); ++i)
        if (tokens.Strings(i) == token)
            return true;
    return false;
}

bool HasCommandLineToken(WideStringView token) {
    return HasToken(CommandLineTokens(), token);
}
