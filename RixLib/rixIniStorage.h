// The INI document model: an ordered tree of line items that keeps every line of the text
// it was read from (blank lines, comments, section headers, identifier lines, nested object
// blocks and other text), with hashed lookups of identifiers within a section or object and
// of sections within the document, all names compared through their lower-case form.
// Platform-neutral; no text syntax here (rixIniParser reads, rixIniFile loads and saves).
#pragma once

#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <vector>

class IStringList;
class TIniCollection;
class TIniIdent;
class TIniIdentList;
class TIniObject;
class TIniSection;

// Contract of the whole model: a document and its items are used by one thread at a time.
// Positions are 1-based character indexes into a line's text. A collection owns its items;
// an item is freed through Free (never delete), which unlinks it from its owner first.
// Misuse of the tree (sub-items under a line item, cloning a document) is a failed
// assertion (EAbort).

// The sink of WriteTo: one call per line, in document order.
class IIniWriter {
public:
    virtual void WriteEmptyLine() = 0;
    virtual void WriteLine(const WideString& text) = 0;

protected:
    ~IIniWriter() = default;
};

class IIniObject;

// A section as other units see it (no reference counting: the document owns it).
class IIniSection {
public:
    virtual WideString GetName() const = 0;
    virtual WideString ReadString(WideStringView name, WideStringView defaultValue) = 0;
    virtual void WriteString(WideStringView name, WideStringView value) = 0;
    virtual IIniObject* GetFirstObject() = 0;

protected:
    ~IIniSection() = default;
};

// A nested object block as other units see it; the objects of one collection are walked
// with GetFirstObject on the collection and GetNextObject on each object.
class IIniObject {
public:
    virtual WideString GetName() const = 0;
    virtual WideString ReadString(WideStringView name, WideStringView defaultValue) = 0;
    virtual void WriteString(WideStringView name, WideStringView value) = 0;
    virtual IIniObject* GetFirstObject() = 0;
    virtual WideString GetTypeName() const = 0;
    virtual void SetTypeName(WideStringView typeName) = 0;
    virtual IIniObject* GetNextObject() = 0;

protected:
    ~IIniObject() = default;
};

// An item of a collection: a line or a collection of lines.
class TCommonIniItem : public TCommonObject {
public:
    // Unlinks the item from its owner.
    void Dispose() override;
    // Appends an item that has no owner (callers use SetOwner). Line items have no sub-items:
    // the failed assertion "<class> cann`t has subitems".
    virtual void LinkItem(TCommonIniItem* item) = 0;
    // Takes an item of this collection out of its list (the item is not freed).
    virtual void UnlinkItem(TCommonIniItem* item) = 0;
    virtual void WriteTo(IIniWriter& writer) const = 0;
    // Unlinks the item from its old owner, then appends it to the new one (nil: no owner).
    virtual void SetOwner(TIniCollection* owner);
    // Appends a copy with the same text and positions (and copies of the sub-items).
    virtual void CloneTo(TIniCollection* collection) const = 0;

    TIniCollection* Owner() const { return m_owner; }
    TCommonIniItem* Prev() const { return m_prev; }
    TCommonIniItem* Next() const { return m_next; }

private:
    friend class TIniCollection;
    TIniCollection* m_owner = nullptr;
    TCommonIniItem* m_prev = nullptr;
    TCommonIniItem* m_next = nullptr;
};

// A doubly linked list of items.
class TIniCollection : public TCommonIniItem {
public:
    // Frees the items, then unlinks the collection from its owner.
    void Dispose() override;
    void LinkItem(TCommonIniItem* item) override;
    void UnlinkItem(TCommonIniItem* item) override;
    // The items in order.
    void WriteTo(IIniWriter& writer) const override;
    // Frees the items from the last to the first.
    virtual void Clear();
    // Clear, then a copy of each item of the other collection, in order.
    virtual void AssignFrom(const TIniCollection& other);

    TCommonIniItem* First() const { return m_first; }
    TCommonIniItem* Last() const { return m_last; }
    // The collection as an identifier list, nil when it is none. Every identifier that
    // joins a collection asks this; a virtual call costs far less than a cross-cast.
    virtual TIniIdentList* AsIdentList() { return nullptr; }

protected:
    // Links an item that has no owner after another item of this list (nil: first).
    void InsertAfter(TCommonIniItem* item, TCommonIniItem* after);

private:
    TCommonIniItem* m_first = nullptr;
    TCommonIniItem* m_last = nullptr;
};

// A blank line (its blanks are not kept: it is written empty).
class TIniEmptyLine : public TCommonIniItem {
public:
    void LinkItem(TCommonIniItem* item) override;
    void UnlinkItem(TCommonIniItem* item) override;
    void WriteTo(IIniWriter& writer) const override;
    void CloneTo(TIniCollection* collection) const override;
};

// A line kept as it is.
class TIniTextLine : public TIniEmptyLine {
public:
    explicit TIniTextLine(WideString text) : m_text(std::move(text)) {}
    void WriteTo(IIniWriter& writer) const override;
    void CloneTo(TIniCollection* collection) const override;

    const WideString& Text() const { return m_text; }

protected:
    WideString m_text;
};

// A comment line; CommentStart is the position of its ";".
class TIniComment : public TIniTextLine {
public:
    TIniComment(WideString text, int32_t commentStart)
        : TIniTextLine(std::move(text)), m_commentStart(commentStart) {}
    void CloneTo(TIniCollection* collection) const override;

    int32_t CommentStart() const { return m_commentStart; }

private:
    int32_t m_commentStart;
};

// An identifier line "name=value". The value runs from the value start to the end of the
// line. Joining an identifier list indexes it under its lower-case name (made once); an
// identifier with an empty name is kept but not indexed.
class TIniIdent : public TIniTextLine {
public:
    TIniIdent(WideString text, int32_t nameStart, int32_t nameLength, int32_t valueStart)
        : TIniTextLine(std::move(text)), m_nameStart(nameStart), m_nameLength(nameLength),
          m_valueStart(valueStart) {}
    // Leaves the index, then unlinks.
    void Dispose() override;
    void SetOwner(TIniCollection* owner) override;
    void CloneTo(TIniCollection* collection) const override;

    WideString GetName() const;
    // From the value start to the end, trailing blanks and tabs removed.
    WideString ValueText() const;
    // Cuts the line at the value start and appends the value.
    void SetValueText(WideStringView value);

    int32_t NameStart() const { return m_nameStart; }
    int32_t NameLength() const { return m_nameLength; }
    int32_t ValueStart() const { return m_valueStart; }
    // The index key; empty until the identifier first joins an identifier list.
    WideStringView LowerName() const;

private:
    friend class TIniIdentList;
    friend class TIniStorage;
    // Makes the lower-case name and its hash (once).
    void MakeKey();
    WideStringView NameView() const;

    int32_t m_nameStart;
    int32_t m_nameLength;
    int32_t m_valueStart;
    // The hash of the lower-case name; the bucket is it modulo the list's bucket count.
    uint32_t m_hash = 0;
    bool m_keyMade = false;
    // Most names are already in lower case; their key is then the name itself.
    bool m_nameIsLower = false;
    WideString m_lowerName;
    TIniIdent* m_nextInBucket = nullptr;
    // The list whose buckets hold this identifier (nil: not indexed). For the repeated
    // sections of one name that is the first of them, not the owner.
    TIniIdentList* m_indexHolder = nullptr;
};

// A collection with an index of its identifiers. The bucket table starts small and grows
// with the count indexed: a show holds tens of thousands of object blocks of a few lines
// each, and a full-sized table for every one of them costs more memory and cache than the
// lines themselves. Among identifiers of one name the one indexed last is found.
class TIniIdentList : public TIniCollection {
public:
    // Frees the items, then empties the index.
    void Clear() override;
    TIniIdentList* AsIdentList() override { return this; }

    // Makes the identifier the head of its bucket; an empty name is not indexed.
    virtual void AddToHash(TIniIdent* ident);
    // The identifier of the name (compared in lower case); nil when none.
    virtual TIniIdent* FindIdent(WideStringView name);
    // The identifier found, or a new line of indent blanks, the name and "=", linked directly
    // after the last identifier of the list (first when it has none).
    TIniIdent* GetOrAddIdent(WideStringView name, int32_t indent);
    // GetOrAddIdent with this list's indent (0; objects indent their lines).
    virtual TIniIdent* AddIdent(WideStringView name);
    // The first object block of the list, and the next after one of them; nil when none.
    virtual TIniObject* FirstObject();
    virtual TIniObject* NextObject(TIniObject* object);
    // The size of the bucket table (0 before the first identifier is indexed).
    size_t IndexBucketCount() const { return m_buckets.size(); }

protected:
    // Takes an identifier out of this list's buckets (nothing when it is not there).
    void RemoveFromHash(TIniIdent* ident);
    // Empties the buckets; the identifiers they held are marked as not indexed.
    void DropIndex();
    // DropIndex, then indexes the own identifiers in document order through AddToHash.
    void RebuildIndex();

private:
    friend class TIniIdent;
    // Moves the chains into a table of the next size up, keeping the order of identifiers
    // of one name.
    void GrowIndex();

    // One bit of a mixed hash per indexed name, never cleared until the index is dropped:
    // most lookups of an object block ask for keys it does not have, and a clear bit answers
    // them without touching the buckets or the scattered identifiers.
    static uint64_t FilterBit(uint32_t hash) { return uint64_t(1) << ((hash * 2654435761u) >> 26); }

    std::vector<TIniIdent*> m_buckets;
    size_t m_indexCount = 0;
    uint64_t m_filter = 0;
};

// A collection with a header line that carries a name.
class TCommonIniSection : public TIniIdentList {
public:
    TCommonIniSection(WideString header, int32_t nameStart, int32_t nameLength)
        : m_header(std::move(header)), m_nameStart(nameStart), m_nameLength(nameLength) {}

    // The header line, then the items.
    void WriteTo(IIniWriter& writer) const override;

    virtual WideString GetName() const;
    // Cuts the old name out of the header and puts the new one at the name start.
    virtual void SetName(WideStringView name);
    // The identifier's value text; the default when there is no such identifier.
    virtual WideString ReadString(WideStringView name, WideStringView defaultValue);
    // AddIdent, then SetValueText.
    virtual void WriteString(WideStringView name, WideStringView value);
    virtual IIniObject* GetFirstObject();

    const WideString& Header() const { return m_header; }
    int32_t NameStart() const { return m_nameStart; }
    int32_t NameLength() const { return m_nameLength; }

protected:
    WideString m_header;
    int32_t m_nameStart;
    int32_t m_nameLength;
};

// A section: a header with its name between "[" and "]". In a document, the sections of one
// name act as one: the first of them holds the index of all their identifiers (the one read
// last wins), the document's lookup by name answers that first section, and its objects are
// walked across all of them in document order.
class TIniSection : public TCommonIniSection, public IIniSection {
public:
    using TCommonIniSection::TCommonIniSection;

    void SetOwner(TIniCollection* owner) override;
    void CloneTo(TIniCollection* collection) const override;
    // Keeps the shared index of a section of a repeated name (only its own lines leave it).
    void Clear() override;
    void AddToHash(TIniIdent* ident) override;
    TIniIdent* FindIdent(WideStringView name) override;
    TIniObject* FirstObject() override;
    TIniObject* NextObject(TIniObject* object) override;
    // A different name moves the section: it leaves its document (see TIniStorage::UnlinkItem)
    // and joins it again at the end under the new name.
    void SetName(WideStringView name) override;

    WideString GetName() const override { return TCommonIniSection::GetName(); }
    WideString ReadString(WideStringView name, WideStringView defaultValue) override {
        return TCommonIniSection::ReadString(name, defaultValue);
    }
    void WriteString(WideStringView name, WideStringView value) override {
        TCommonIniSection::WriteString(name, value);
    }
    IIniObject* GetFirstObject() override { return TCommonIniSection::GetFirstObject(); }

    // The index key; empty until the section joins a document.
    const WideString& LowerName() const { return m_lowerName; }
    // The section of the same name before and after this one in the document (nil: none).
    TIniSection* PrevSameName() const { return m_prevSame; }
    TIniSection* NextSameName() const { return m_nextSame; }

private:
    friend class TIniStorage;
    // The first section of this name, which holds the index (this one when it is first).
    TIniSection* IndexHolder();
    const TIniSection* IndexHolder() const;

    WideString m_lowerName;
    uint32_t m_hash = 0;
    bool m_inIndex = false;
    TIniSection* m_nextInBucket = nullptr;
    TIniSection* m_prevSame = nullptr;
    TIniSection* m_nextSame = nullptr;
    // The ends of the chain of same-name sections, so that neither adding a section nor
    // indexing one of its identifiers walks the chain: a description of thousands of
    // sections of one name would otherwise load in quadratic time. m_firstSame is nil in the
    // first section itself; m_lastSame is kept only there.
    TIniSection* m_firstSame = nullptr;
    TIniSection* m_lastSame = nullptr;
};

// A nested object block: a header "object Name: Type" (TypeStart is the position after the
// ":"), its lines and the closing "end" line. Indent is the count of leading characters
// below 33 in the header; identifiers added to it are indented by two more.
class TIniObject : public TCommonIniSection, public IIniObject {
public:
    TIniObject(WideString header, int32_t nameStart, int32_t nameLength, int32_t typeStart,
               int32_t indent)
        : TCommonIniSection(std::move(header), nameStart, nameLength), m_typeStart(typeStart),
          m_indent(indent) {}

    // A copy made into a finished object block (its last item is the closing "end" line)
    // goes before that line.
    void CloneTo(TIniCollection* collection) const override;
    TIniIdent* AddIdent(WideStringView name) override;
    // Also shifts the type start by the change in name length.
    void SetName(WideStringView name) override;

    // From the type start to the end, trailing blanks and tabs removed.
    WideString GetTypeName() const override;
    // Appends ":" and the type to a header without ":", else replaces the text from the type start.
    void SetTypeName(WideStringView typeName) override;
    // The owner's next object after this one; an owner that is no identifier list is a
    // failed assertion.
    IIniObject* GetNextObject() override;

    WideString GetName() const override { return TCommonIniSection::GetName(); }
    WideString ReadString(WideStringView name, WideStringView defaultValue) override {
        return TCommonIniSection::ReadString(name, defaultValue);
    }
    void WriteString(WideStringView name, WideStringView value) override {
        TCommonIniSection::WriteString(name, value);
    }
    IIniObject* GetFirstObject() override { return TCommonIniSection::GetFirstObject(); }

    int32_t TypeStart() const { return m_typeStart; }
    int32_t Indent() const { return m_indent; }

private:
    int32_t m_typeStart;
    int32_t m_indent;
};

// The document: its own top-level lines and identifiers, and an index of its sections
// (a table growing with the count of section names, as the identifier index does).
class TIniStorage : public TIniIdentList {
public:
    // Drops the section index, then frees every item once.
    void Clear() override;
    // Takes an item out of the document; a section goes through UnlinkSection.
    void UnlinkItem(TCommonIniItem* item) override;
    // Unlinks the section; removing a section removes every section of its name: the others
    // are freed, and the section taken out answers from its own lines only.
    void UnlinkSection(TIniSection* section);
    // A document cannot be cloned: the failed assertion "Method not applicable".
    void CloneTo(TIniCollection* collection) const override;

    // Indexes a section that has joined the document; a second section of a name is chained
    // behind the first and its identifiers move into the first one's index.
    void AddToSectionHash(TIniSection* section);
    // The (first) section of the name, compared in lower case; nil when none.
    TIniSection* FindSection(WideStringView name) const;
    // The section found, or a new "[name]" appended to the document (after a blank line
    // when the document ends with a section or an object).
    TIniSection* GetOrAddSection(WideStringView name);

    WideString ReadString(WideStringView section, WideStringView name,
                          WideStringView defaultValue) const;
    // The value converted as a whole (optional sign, decimal digits, or hexadecimal digits
    // after "$"); the default when the section or name is missing or the text does not convert.
    int32_t ReadInteger(WideStringView section, WideStringView name, int32_t defaultValue) const;
    // The same with the float conversion ("." as the decimal point).
    double ReadFloat(WideStringView section, WideStringView name, double defaultValue) const;
    // ReadInteger with the default as 0 or 1; true when not 0.
    bool ReadBool(WideStringView section, WideStringView name, bool defaultValue) const;
    // Adds the name of every section in document order (repeated names repeated); nothing
    // for a nil list.
    void GetSectionNames(IStringList* list) const;

private:
    TIniIdent* FindValue(WideStringView section, WideStringView name) const;
    // Takes the sections of one name out of the index and undoes their shared index.
    std::vector<TIniSection*> DropSectionGroup(TIniSection* section);

    std::vector<TIniSection*> m_sectionBuckets;
    size_t m_sectionCount = 0;
};
