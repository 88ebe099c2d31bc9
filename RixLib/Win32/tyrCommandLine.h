// The command line: the tokenizer, the parser that files tokens as switches with values
// into TCommandsStorage, and the process's own command line parsed on first use.
// Platform-neutral (the process's text comes through the file gate). What a switch means is
// up to the code that reads it.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixHashLists.h"
#include "RixLib/rixStrings.h"

#include <cstdint>
#include <vector>

// One value of a switch.
class TCommandItem : public TCommonObject {
public:
    explicit TCommandItem(WideString value) : m_value(std::move(value)) {}

    const WideString& Value() const { return m_value; }
    // The runtime's integer conversion of the value; the default when it does not convert.
    int32_t AsInteger(int32_t defaultValue) const;

private:
    WideString m_value;
};

// A switch: its key is the name (lower case), its items its values in command-line order.
// It owns its values.
class TCommand : public TKeyItem {
public:
    using TKeyItem::TKeyItem;
    ~TCommand() override;
    void Dispose() override;

    // The value at an index; nil outside 0 .. Count - 1.
    TCommandItem* Item(int32_t index) const { return GetAs<TCommandItem>(index); }
    void AddValue(const WideString& value);
};

// The switches of a command line, 251 buckets. Names are looked up exactly as stored, so
// callers pass lower-case names. Not thread-safe: filled once, then read.
class TCommandsStorage : public THashList {
public:
    static constexpr int32_t DefaultBucketCount = 251;

    explicit TCommandsStorage(int32_t bucketCount = DefaultBucketCount);
    ~TCommandsStorage() override;
    void Dispose() override;

    TKeyItem* NewItem(THashItem* bucket, const WideString& key) override;
    void ItemRemoved(TKeyItem* item) override;

    // The switch of a name, nil when it is absent.
    TCommand* Command(WideStringView name) { return static_cast<TCommand*>(Find(name)); }
    // Value index of a switch, nil when the switch or the value is absent.
    TCommandItem* Value(WideStringView name, int32_t index);

    // Every switch, bucket by bucket; made on first use after each change of the switches.
    const std::vector<TCommand*>& Commands();

private:
    std::vector<TCommand*> m_derived;
    bool m_derivedValid = false;
};

// Appends the tokens of a text to the list. A token runs from the first character above the
// space to the next character of 32 or below outside double quotes; each quote toggles the
// inside state, which carries over to the next token. The token's quotes are then removed
// (the first, the last and every other one), so a doubled quote leaves nothing behind; a
// token may end up empty.
void TokenizeCommandLine(WideStringView text, TStringList& list);

// Tokenizes into the list, then files each non-empty token: a token that begins with "-"
// starts the switch named by the rest in lower case (made when missing, so a repeated switch
// collects further values); any other token is a value of the switch started last, or of the
// switch with the empty name before any switch (the program path on a process command line).
void ParseCommandLine(WideStringView text, TStringList& list, TCommandsStorage& storage);

// The process's command line, read through the file gate and parsed on first use (main
// thread at start-up; afterwards read-only).
const WideString& CommandLineText();
// Every raw token, in order (also those the parser does not file).
TStringList& CommandLineTokens();
TCommandsStorage& CommandLine();
// Whether a raw token equals the text exactly (case-sensitive), as the readers of the
// whole tokens "-startup" and "/s" ask.
bool HasCommandLineToken(WideStringView token);
bool HasToken(TStringList& tokens, WideStringView token);
