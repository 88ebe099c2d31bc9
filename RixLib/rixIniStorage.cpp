/*
 * Keeps an INI document as a tree of doubly linked items whose lines and headers retain their
 * original text. SetOwner links an item into a collection and enters identifiers and sections in
 * hash tables keyed by lower-case name; lookups go through these tables, while writing and cloning
 * walk the lists. Sections of one name form a group that shares the identifier index of its first
 * member, the holder. Lists, buckets and group links must change together, so an item leaves its
 * index and its owner before it is destroyed.
 */
#include "RixLib/rixIniStorage.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixHashLists.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixStrings.h"

#include <algorithm>

namespace {

bool IsBlankChar(WideChar c) {
    return c == u' ' || c == u'\t';
}

// The text from a 1-based position to its end, trailing blanks and tabs removed; empty
// when the text is shorter than the position.
WideString TailWithoutBlanks(const WideString& text, int32_t start) {
    // A position just past the end is normal for an empty value: "name=" has 5 characters and its
    // value starts at 6.
    if (start < 1 || start > static_cast<int32_t>(text.size()))
        return {};
    size_t end = text.size();
    while (end > static_cast<size_t>(start - 1) && IsBlankChar(text[end - 1]))
        --end;
    return text.substr(start - 1, end - (start - 1));
}

// True when the library's lower-case conversion leaves the text as it is without asking
// the system: ASCII without capitals.
bool IsAsciiLower(WideStringView text) {
    for (WideChar c : text)
        if (c >= 128 || (c >= u'A' && c <= u'Z'))
            return false;
    return true;
}

// The lower-case form of a name: the name itself when it is already lower case, else the
// converted text kept in storage.
WideStringView LowerKey(WideStringView name, WideString& storage) {
    // The result points into name or into storage, so both must outlive it.
    if (IsAsciiLower(name))
        return name;
    storage = LowerCaseW(name);
    return storage;
}

// The next size of a growing bucket table: primes, each about twice the one before; past
// the last the table doubles plus one.
size_t NextTableSize(size_t current) {
    static constexpr size_t sizes[] = {7, 17, 37, 79, 163, 331, 673, 1361, 2729, 5471, 10949};
    for (size_t candidate : sizes)
        if (candidate > current)
            return candidate;
    return current * 2 + 1;
}

// Moves the chains of a bucket table into one of the next size. Items of one key share a
// hash, so they come from one old chain and land in one new chain: appending each old chain
// in its order keeps the newest of a key first.
template <class T>
void GrowChains(std::vector<T*>& buckets, T* T::*next, uint32_t T::*hash) {
    const size_t size = NextTableSize(buckets.size());
    std::vector<T*> grown(size, nullptr);
    // Remembers the last item of each new chain, so appending needs no walk.
    std::vector<T*> tails(size, nullptr);
    for (T* head : buckets)
        while (head) {
            T* following = head->*next;
            const size_t b = head->*hash % size;
            // The item is the last of its new chain until another one follows; its old link would
            // drag in items that belong to other buckets.
            head->*next = nullptr;
            (tails[b] ? tails[b]->*next : grown[b]) = head;
            tails[b] = head;
            head = following;
        }
    buckets = std::move(grown);
}

// The closing line of a finished object block: a plain text line (not a comment or an
// identifier) whose first word is "end".
bool IsClosingLine(const TCommonIniItem* item) {
    auto* line = dynamic_cast<const TIniTextLine*>(item);
    if (!line || dynamic_cast<const TIniComment*>(item) || dynamic_cast<const TIniIdent*>(item))
        return false;
    const WideString& text = line->Text();
    size_t start = 0;
    while (start < text.size() && IsBlankChar(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && !IsBlankChar(text[end]))
        ++end;
    // The whole first word has to match: "End" and "END x" close a block, "ends" does not.
    return end - start == 3 && LowerCaseW(WideStringView(text).substr(start, 3)) == u"end";
}

} // namespace

// ---- TCommonIniItem

void TCommonIniItem::Dispose() {
    if (m_owner)
        m_owner->UnlinkItem(this);
    TCommonObject::Dispose();
}

void TCommonIniItem::SetOwner(TIniCollection* owner) {
    // InsertAfter asserts that the item has no owner, so it leaves the old one first. Passing the
    // current owner moves a plain item to the end of its list, and null only detaches it.
    if (m_owner)
        m_owner->UnlinkItem(this);
    m_prev = nullptr;
    m_next = nullptr;
    if (owner)
        owner->LinkItem(this);
}

// ---- TIniCollection

void TIniCollection::Dispose() {
    // The children go while this collection still has its owner and its group links, which
    // TIniSection::Clear looks at.
    Clear();
    TCommonIniItem::Dispose();
}

void TIniCollection::LinkItem(TCommonIniItem* item) {
    InsertAfter(item, m_last);
}

void TIniCollection::InsertAfter(TCommonIniItem* item, TCommonIniItem* after) {
    // A null position means the front: in a list A, B, null puts the item before A, and A puts it
    // between the two. Only links are set here; whoever needs the item found by name must index it
    // as well.
    Assert(item && !item->m_owner, "Item already has an owner");
    Assert(!after || after->m_owner == this, "Item of another collection");
    item->m_owner = this;
    item->m_prev = after;
    item->m_next = after ? after->m_next : m_first;
    if (item->m_next)
        item->m_next->m_prev = item;
    else
        m_last = item;
    if (after)
        after->m_next = item;
    else
        m_first = item;
}

void TIniCollection::UnlinkItem(TCommonIniItem* item) {
    Assert(item && item->m_owner == this, "Item of another collection");
    // A missing neighbour means the item is an end of the list, so the collection's own end
    // pointer moves instead.
    if (item->m_prev)
        item->m_prev->m_next = item->m_next;
    else
        m_first = item->m_next;
    if (item->m_next)
        item->m_next->m_prev = item->m_prev;
    else
        m_last = item->m_prev;
    item->m_owner = nullptr;
    item->m_prev = nullptr;
    item->m_next = nullptr;
}

void TIniCollection::WriteTo(IIniWriter& writer) const {
    for (const TCommonIniItem* item = m_first; item; item = item->Next())
        item->WriteTo(writer);
}

void TIniCollection::Clear() {
    // Reads m_last anew on each pass, since freeing an item unlinks it and so changes the end of
    // the list.
    while (TCommonIniItem* item = m_last) {
        item->Free();
        // Free unlinks through Dispose; an item still here would make this loop endless.
        Assert(m_last != item, "Item not unlinked when freed");
    }
}

void TIniCollection::AssignFrom(const TIniCollection& other) {
    // The target is cleared before anything is copied, so assigning a collection to itself would
    // lose all its items.
    Assert(&other != this, "Collection assigned from itself");
    Clear();
    for (const TCommonIniItem* item = other.First(); item; item = item->Next())
        item->CloneTo(this);
}

// ---- Line items

void TIniEmptyLine::LinkItem(TCommonIniItem*) {
    AssertFailed(ClassName() + " cann`t has subitems");
}

void TIniEmptyLine::UnlinkItem(TCommonIniItem*) {
    AssertFailed(ClassName() + " cann`t has subitems");
}

void TIniEmptyLine::WriteTo(IIniWriter& writer) const {
    writer.WriteEmptyLine();
}

void TIniEmptyLine::CloneTo(TIniCollection* collection) const {
    (new TIniEmptyLine)->SetOwner(collection);
}

void TIniTextLine::WriteTo(IIniWriter& writer) const {
    writer.WriteLine(m_text);
}

void TIniTextLine::CloneTo(TIniCollection* collection) const {
    (new TIniTextLine(m_text))->SetOwner(collection);
}

void TIniComment::CloneTo(TIniCollection* collection) const {
    (new TIniComment(m_text, m_commentStart))->SetOwner(collection);
}

// ---- TIniIdent

void TIniIdent::Dispose() {
    // The index can belong to another section than the owner, so the identifier leaves it through
    // its own pointer. Otherwise a bucket would keep a pointer to a freed item.
    if (m_indexHolder)
        m_indexHolder->RemoveFromHash(this);
    TIniTextLine::Dispose();
}

void TIniIdent::SetOwner(TIniCollection* owner) {
    if (m_indexHolder)
        m_indexHolder->RemoveFromHash(this);
    TIniTextLine::SetOwner(owner);
    if (TIniIdentList* list = owner ? owner->AsIdentList() : nullptr) {
        // The key has to exist before AddToHash, which takes the bucket from m_hash and skips an
        // empty name.
        MakeKey();
        list->AddToHash(this);
    }
}

WideStringView TIniIdent::NameView() const {
    // Rejects positions for which substr would throw; a length running past the end is simply cut
    // by substr.
    if (m_nameStart < 1 || m_nameLength <= 0 || m_nameStart > static_cast<int32_t>(m_text.size()))
        return {};
    return WideStringView(m_text).substr(static_cast<size_t>(m_nameStart - 1),
                                         static_cast<size_t>(m_nameLength));
}

void TIniIdent::MakeKey() {
    // The key is made once and survives moves between lists. A name like "key" is read straight
    // from the line, while "Key" gets a stored lower-case copy.
    if (m_keyMade)
        return;
    WideStringView name = NameView();
    m_nameIsLower = IsAsciiLower(name);
    if (!m_nameIsLower)
        m_lowerName = LowerCaseW(name);
    m_hash = ElfHashOfText(LowerName());
    m_keyMade = true;
}

WideStringView TIniIdent::LowerName() const {
    // Meaningful only after MakeKey. The view points into this item, so it must not be kept across
    // a change of the text.
    if (m_nameIsLower)
        return NameView();
    return m_lowerName;
}

void TIniIdent::CloneTo(TIniCollection* collection) const {
    (new TIniIdent(m_text, m_nameStart, m_nameLength, m_valueStart))->SetOwner(collection);
}

WideString TIniIdent::GetName() const {
    return WideString(NameView());
}

WideString TIniIdent::ValueText() const {
    return TailWithoutBlanks(m_text, m_valueStart);
}

void TIniIdent::SetValueText(WideStringView value) {
    // Everything before the value is kept: in "a= 1" the value starts at 4, so setting "22" keeps
    // "a= " and gives "a= 22". A line shorter than that is padded with spaces up to the value
    // position.
    size_t cut = m_valueStart > 0 ? static_cast<size_t>(m_valueStart - 1) : 0;
    if (cut < m_text.size())
        m_text.resize(cut);
    else
        m_text.append(cut - m_text.size(), u' ');
    m_text.append(value);
}

// ---- TIniIdentList

void TIniIdentList::Clear() {
    // Identifiers are indexed in document order and freed from the last, so each one is
    // the head of its bucket when it leaves: the walk stays short.
    TIniCollection::Clear();
    // Freeing the items takes them out of the buckets but leaves the filter bits set, so the table
    // and filter are reset here.
    DropIndex();
}

void TIniIdentList::AddToHash(TIniIdent* ident) {
    // An identifier has a single bucket link, so it can be in one index at a time.
    if (ident->m_indexHolder)
        ident->m_indexHolder->RemoveFromHash(ident);
    if (ident->LowerName().empty())
        return;
    // Up to two identifiers a bucket on average before the table grows.
    if (m_indexCount >= 2 * m_buckets.size())
        GrowIndex();
    // The growth test above also creates the table: without buckets it reads 0 >= 0, which gives 7
    // of them and keeps this modulo from dividing by zero. It has to come first, because growing
    // would invalidate the reference taken here.
    TIniIdent*& head = m_buckets[ident->m_hash % m_buckets.size()];
    // New entries go to the front, so of equal names the one added last is found: after "a=1" and
    // "a=2" the lookup gives 2.
    ident->m_nextInBucket = head;
    head = ident;
    ident->m_indexHolder = this;
    ++m_indexCount;
    // Removing an entry does not clear its bit, so a clear bit proves that a name is absent, while
    // a set bit proves nothing.
    m_filter |= FilterBit(ident->m_hash);
}

void TIniIdentList::GrowIndex() {
    GrowChains(m_buckets, &TIniIdent::m_nextInBucket, &TIniIdent::m_hash);
}

void TIniIdentList::RemoveFromHash(TIniIdent* ident) {
    if (ident->m_indexHolder != this)
        return;
    if (!m_buckets.empty()) {
        // Walks over the pointers that lead to entries, so a head and an inner entry are taken out
        // the same way. The hash must not change while the identifier is indexed, or this would
        // search the wrong bucket.
        for (TIniIdent** link = &m_buckets[ident->m_hash % m_buckets.size()]; *link;
             link = &(*link)->m_nextInBucket)
            if (*link == ident) {
                *link = ident->m_nextInBucket;
                --m_indexCount;
                break;
            }
    }
    ident->m_nextInBucket = nullptr;
    ident->m_indexHolder = nullptr;
}

void TIniIdentList::DropIndex() {
    // The identifiers stay in the document and are only told that they have left the index; a
    // stale holder pointer would send a later removal to the wrong list.
    for (TIniIdent* head : m_buckets)
        while (head) {
            TIniIdent* next = head->m_nextInBucket;
            head->m_nextInBucket = nullptr;
            head->m_indexHolder = nullptr;
            head = next;
        }
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_indexCount = 0;
    m_filter = 0;
}

void TIniIdentList::RebuildIndex() {
    // Adding in document order puts later duplicates in front again. Identifiers without a key
    // have no hash to file them by and are left out.
    DropIndex();
    for (TCommonIniItem* item = First(); item; item = item->Next())
        if (auto* ident = dynamic_cast<TIniIdent*>(item); ident && ident->m_keyMade)
            AddToHash(ident);
}

TIniIdent* TIniIdentList::FindIdent(WideStringView name) {
    // Nothing is indexed without a table, and the modulo further down needs at least one bucket.
    if (m_buckets.empty())
        return nullptr;
    // An ASCII name is hashed and compared through its lower-case form on the fly, sparing
    // the converted copy; any other name is converted as the library converts it.
    bool ascii = true;
    for (WideChar c : name)
        if (c >= 128) {
            ascii = false;
            break;
        }
    if (!ascii) {
        WideString lower = LowerCaseW(name);
        const uint32_t hash = ElfHashOfText(lower);
        if ((m_filter & FilterBit(hash)) == 0)
            return nullptr;
        for (TIniIdent* ident = m_buckets[hash % m_buckets.size()]; ident;
             ident = ident->m_nextInBucket)
            if (ident->m_hash == hash && ident->LowerName() == lower)
                return ident;
        return nullptr;
    }
    // Stepping from 0 over the lowered characters has to give the same hash as ElfHashOfText does
    // in MakeKey. If the two ever differ, existing names are no longer found.
    uint32_t hash = 0;
    for (WideChar c : name)
        hash = ElfHashStep(hash, AsciiLowerChar(c));
    if ((m_filter & FilterBit(hash)) == 0)
        return nullptr;
    for (TIniIdent* ident = m_buckets[hash % m_buckets.size()]; ident;
         ident = ident->m_nextInBucket) {
        // Different names may share a bucket or even a hash, so the hash only rules entries out
        // and the characters decide.
        if (ident->m_hash != hash)
            continue;
        WideStringView key = ident->LowerName();
        if (key.size() != name.size())
            continue;
        size_t i = 0;
        while (i < key.size() && key[i] == AsciiLowerChar(name[i]))
            ++i;
        if (i == key.size())
            return ident;
    }
    return nullptr;
}

TIniIdent* TIniIdentList::GetOrAddIdent(WideStringView name, int32_t indent) {
    if (TIniIdent* found = FindIdent(name))
        return found;
    if (indent < 0)
        indent = 0;
    // For the name "ab" and indent 2 the line is "  ab=", with the name at 3 and the value at 6,
    // one past the end, where SetValueText then appends.
    WideString text(static_cast<size_t>(indent), u' ');
    text.append(name);
    text.push_back(u'=');
    int32_t nameLength = static_cast<int32_t>(name.size());
    auto* ident = new TIniIdent(std::move(text), indent + 1, nameLength, indent + nameLength + 2);
    // The new line follows the last identifier, which keeps it ahead of a closing "end"; with no
    // identifier in the list it goes to the front.
    TCommonIniItem* after = Last();
    while (after && !dynamic_cast<TIniIdent*>(after))
        after = after->Prev();
    InsertAfter(ident, after);
    // InsertAfter bypasses TIniIdent::SetOwner, so the key and the index entry are made here, in
    // that order.
    ident->MakeKey();
    AddToHash(ident);
    return ident;
}

TIniIdent* TIniIdentList::AddIdent(WideStringView name) {
    return GetOrAddIdent(name, 0);
}

TIniObject* TIniIdentList::FirstObject() {
    // Looks at direct children only; deeper blocks are reached by asking the object found.
    for (TCommonIniItem* item = First(); item; item = item->Next())
        if (auto* object = dynamic_cast<TIniObject*>(item))
            return object;
    return nullptr;
}

TIniObject* TIniIdentList::NextObject(TIniObject* object) {
    if (!object)
        return nullptr;
    for (TCommonIniItem* item = object->Next(); item; item = item->Next())
        if (auto* next = dynamic_cast<TIniObject*>(item))
            return next;
    return nullptr;
}

// ---- TCommonIniSection

void TCommonIniSection::WriteTo(IIniWriter& writer) const {
    // The header goes out before the items. The "end" of a block is one of its own items, so it
    // needs no extra line here.
    writer.WriteLine(m_header);
    TIniIdentList::WriteTo(writer);
}

WideString TCommonIniSection::GetName() const {
    if (m_nameStart < 1 || m_nameLength <= 0 || m_nameStart > static_cast<int32_t>(m_header.size()))
        return {};
    return m_header.substr(m_nameStart - 1, m_nameLength);
}

void TCommonIniSection::SetName(WideStringView name) {
    // The name is replaced in place and the text around it stays: "[ Main ] x" renamed to "A"
    // becomes "[ A ] x". Positions outside the header are clamped, as replace would throw on them.
    size_t start = m_nameStart > 0 ? static_cast<size_t>(m_nameStart - 1) : 0;
    if (start > m_header.size())
        start = m_header.size();
    size_t oldLength =
        std::min(static_cast<size_t>(std::max(m_nameLength, 0)), m_header.size() - start);
    m_header.replace(start, oldLength, name);
    m_nameStart = static_cast<int32_t>(start) + 1;
    m_nameLength = static_cast<int32_t>(name.size());
}

WideString TCommonIniSection::ReadString(WideStringView name, WideStringView defaultValue) {
    // The default stands in for a missing identifier only; one with an empty value yields an empty
    // text.
    if (TIniIdent* ident = FindIdent(name))
        return ident->ValueText();
    return WideString(defaultValue);
}

void TCommonIniSection::WriteString(WideStringView name, WideStringView value) {
    AddIdent(name)->SetValueText(value);
}

IIniObject* TCommonIniSection::GetFirstObject() {
    return FirstObject();
}

// ---- TIniSection

TIniSection* TIniSection::IndexHolder() {
    // The first section of a group has no m_firstSame and is its own holder, as is a section that
    // stands alone.
    return m_firstSame ? m_firstSame : this;
}

const TIniSection* TIniSection::IndexHolder() const {
    return m_firstSame ? m_firstSame : this;
}

void TIniSection::SetOwner(TIniCollection* owner) {
    TCommonIniSection::SetOwner(owner);
    if (auto* storage = dynamic_cast<TIniStorage*>(owner)) {
        // An empty m_lowerName means the key is still to be made, which is how SetName asks for a
        // new one.
        if (m_lowerName.empty()) {
            m_lowerName = LowerCaseW(GetName());
            m_hash = ElfHashOfText(m_lowerName);
        }
        storage->AddToSectionHash(this);
    }
}

void TIniSection::CloneTo(TIniCollection* collection) const {
    auto* copy = new TIniSection(m_header, m_nameStart, m_nameLength);
    // The copy joins its collection before it gets children, so if it falls into a group its
    // identifiers go straight into the holder's index.
    copy->SetOwner(collection);
    for (const TCommonIniItem* item = First(); item; item = item->Next())
        item->CloneTo(copy);
}

void TIniSection::Clear() {
    // In a group the holder's buckets also serve other sections, so they must not be dropped here;
    // each identifier takes itself out as it is freed.
    if (m_prevSame || m_nextSame)
        TIniCollection::Clear();
    else
        TIniIdentList::Clear();
}

void TIniSection::AddToHash(TIniIdent* ident) {
    // Later sections file their identifiers with the holder, so a lookup through any member sees
    // the whole group and the latest entry of a name wins.
    if (m_prevSame)
        IndexHolder()->TIniIdentList::AddToHash(ident);
    else
        TIniIdentList::AddToHash(ident);
}

TIniIdent* TIniSection::FindIdent(WideStringView name) {
    if (m_prevSame)
        return IndexHolder()->TIniIdentList::FindIdent(name);
    return TIniIdentList::FindIdent(name);
}

TIniObject* TIniSection::FirstObject() {
    // Starts at the holder whichever member is asked, so the objects of a group are walked from
    // its first section on.
    for (TIniSection* section = IndexHolder(); section; section = section->m_nextSame)
        if (TIniObject* object = section->TIniIdentList::FirstObject())
            return object;
    return nullptr;
}

TIniObject* TIniSection::NextObject(TIniObject* object) {
    if (!object)
        return nullptr;
    // The base method follows the object's own siblings, so this works even when the object lies
    // in another member of the group.
    if (TIniObject* next = TIniIdentList::NextObject(object))
        return next;
    // Past the last object of its own section, the walk goes on in the later sections of
    // the same name.
    auto* section = dynamic_cast<TIniSection*>(object->Owner());
    if (!section || section->IndexHolder() != IndexHolder())
        return nullptr;
    for (section = section->m_nextSame; section; section = section->m_nextSame)
        if (TIniObject* first = section->TIniIdentList::FirstObject())
            return first;
    return nullptr;
}

void TIniSection::SetName(WideStringView name) {
    if (GetName() == name)
        return;
    TCommonIniSection::SetName(name);
    TIniCollection* owner = Owner();
    if (!owner)
        return;
    // The section has to leave its bucket while m_hash still matches the old name. Only then is
    // m_lowerName cleared, which makes SetOwner compute the new name and hash and look for a group
    // of that name.
    SetOwner(nullptr);
    m_lowerName.clear();
    SetOwner(owner);
}

// ---- TIniObject

void TIniObject::CloneTo(TIniCollection* collection) const {
    auto* copy = new TIniObject(m_header, m_nameStart, m_nameLength, m_typeStart, m_indent);
    auto* target = dynamic_cast<TIniObject*>(collection);
    // A block copied into a finished one goes before its "end" line; after that line it would no
    // longer be inside the block when the text is read again.
    if (target && IsClosingLine(target->Last()))
        target->InsertAfter(copy, target->Last()->Prev());
    else
        copy->SetOwner(collection);
    for (const TCommonIniItem* item = First(); item; item = item->Next())
        item->CloneTo(copy);
}

TIniIdent* TIniObject::AddIdent(WideStringView name) {
    // New identifiers stand two columns deeper than the block's own line: an indent of 2 gives 4
    // spaces.
    return GetOrAddIdent(name, m_indent + 2);
}

void TIniObject::SetName(WideStringView name) {
    int32_t oldLength = m_nameLength;
    TCommonIniSection::SetName(name);
    // The type lies behind the name and shifts with it: renaming Pic to Image in "object Pic: T"
    // moves the type from 13 to 15.
    if (m_typeStart >= m_nameStart)
        m_typeStart += m_nameLength - oldLength;
}

WideString TIniObject::GetTypeName() const {
    return TailWithoutBlanks(m_header, m_typeStart);
}

void TIniObject::SetTypeName(WideStringView typeName) {
    // The type may start one past the end, as in "object A:", where it is empty. Without a colon
    // or a usable position a colon is appended first and the type follows it.
    if (m_header.find(u':') == WideString::npos || m_typeStart < 1 ||
        m_typeStart > static_cast<int32_t>(m_header.size()) + 1) {
        m_header.push_back(u':');
        m_typeStart = static_cast<int32_t>(m_header.size()) + 1;
    } else {
        m_header.resize(static_cast<size_t>(m_typeStart - 1));
    }
    m_header.append(typeName);
}

IIniObject* TIniObject::GetNextObject() {
    auto* owner = dynamic_cast<TIniIdentList*>(Owner());
    if (!owner)
        AssertFailed("Object outside an identifier list");
    // The call is virtual, so for a section the walk can go on into later sections of the same
    // name.
    return owner->NextObject(this);
}

// ---- TIniStorage

void TIniStorage::Clear() {
    // Groups are dissolved before the items are freed, so freeing one section does not free its
    // namesakes in turn.
    for (TIniSection* head : m_sectionBuckets)
        while (head) {
            // Saved first, because DropSectionGroup resets the link of the section it takes out.
            TIniSection* next = head->m_nextInBucket;
            DropSectionGroup(head);
            head = next;
        }
    m_sectionBuckets.clear();
    m_sectionBuckets.shrink_to_fit();
    m_sectionCount = 0;
    TIniIdentList::Clear();
}

std::vector<TIniSection*> TIniStorage::DropSectionGroup(TIniSection* section) {
    std::vector<TIniSection*> group;
    TIniSection* holder = section->IndexHolder();
    // A section outside the index has no group, and the empty result tells the caller so.
    if (!holder->m_inIndex)
        return group;
    if (!m_sectionBuckets.empty()) {
        for (TIniSection** link = &m_sectionBuckets[holder->m_hash % m_sectionBuckets.size()];
             *link; link = &(*link)->m_nextInBucket)
            if (*link == holder) {
                *link = holder->m_nextInBucket;
                --m_sectionCount;
                break;
            }
    }
    holder->m_nextInBucket = nullptr;
    for (TIniSection* s = holder; s; s = s->m_nextSame)
        group.push_back(s);
    // The holder's buckets also hold the identifiers of the later sections: drop them all
    // before the chain is cut. A section of its own keeps its index.
    if (group.size() > 1)
        holder->DropIndex();
    for (TIniSection* s : group) {
        // A cleared flag makes UnlinkSection stop after the plain unlinking when this section is
        // removed later.
        s->m_inIndex = false;
        s->m_prevSame = nullptr;
        s->m_nextSame = nullptr;
        s->m_firstSame = nullptr;
        s->m_lastSame = nullptr;
    }
    return group;
}

void TIniStorage::UnlinkItem(TCommonIniItem* item) {
    if (auto* section = dynamic_cast<TIniSection*>(item))
        UnlinkSection(section);
    else
        TIniIdentList::UnlinkItem(item);
}

void TIniStorage::UnlinkSection(TIniSection* section) {
    TIniIdentList::UnlinkItem(section);
    if (!section->m_inIndex)
        return;
    std::vector<TIniSection*> group = DropSectionGroup(section);
    // The shared index is gone, so the section gets one of its own. This needs the group links cut
    // already, because AddToHash would follow m_prevSame to the old holder.
    if (group.size() > 1)
        section->RebuildIndex();
    // The other sections of the name go together with the removed one. Their m_inIndex is already
    // false, so each Free unlinks one section and does not start this again.
    for (TIniSection* other : group)
        if (other != section)
            other->Free();
}

void TIniStorage::CloneTo(TIniCollection*) const {
    AssertFailed("Method not applicable");
}

void TIniStorage::AddToSectionHash(TIniSection* section) {
    if (section->m_inIndex)
        return;
    // As with identifiers, an empty table passes this test as 0 >= 0 and gets its first buckets
    // before the modulo.
    if (m_sectionCount >= 2 * m_sectionBuckets.size())
        GrowChains(m_sectionBuckets, &TIniSection::m_nextInBucket, &TIniSection::m_hash);
    TIniSection*& head = m_sectionBuckets[section->m_hash % m_sectionBuckets.size()];
    TIniSection* first = head;
    while (first && first->m_lowerName != section->m_lowerName)
        first = first->m_nextInBucket;
    section->m_inIndex = true;
    // Only the first section of a name enters a bucket, so m_sectionCount counts names, not
    // sections.
    if (!first) {
        section->m_nextInBucket = head;
        head = section;
        ++m_sectionCount;
        return;
    }
    // The first section alone keeps the end of the chain; m_lastSame is null while it has no
    // followers.
    TIniSection* last = first->m_lastSame ? first->m_lastSame : first;
    last->m_nextSame = section;
    section->m_prevSame = last;
    section->m_firstSame = first;
    first->m_lastSame = section;
    // Its identifiers move into the first section's index, after those already there.
    section->DropIndex();
    // m_prevSame is set by now, so AddToHash sends these to the holder, where they come before
    // equal names of earlier sections.
    for (TCommonIniItem* item = section->First(); item; item = item->Next())
        if (auto* ident = dynamic_cast<TIniIdent*>(item); ident && ident->m_keyMade)
            section->AddToHash(ident);
}

TIniSection* TIniStorage::FindSection(WideStringView name) const {
    if (m_sectionBuckets.empty())
        return nullptr;
    WideString storage;
    WideStringView lower = LowerKey(name, storage);
    const uint32_t hash = ElfHashOfText(lower);
    // With several sections of one name this yields the first, whose index covers the identifiers
    // of all of them.
    for (TIniSection* section = m_sectionBuckets[hash % m_sectionBuckets.size()]; section;
         section = section->m_nextInBucket)
        if (section->m_lowerName == lower)
            return section;
    return nullptr;
}

TIniSection* TIniStorage::GetOrAddSection(WideStringView name) {
    if (TIniSection* found = FindSection(name))
        return found;
    // An empty line separates the new header from a preceding section or block; after a line item
    // or in an empty document none is added.
    if (dynamic_cast<TIniCollection*>(Last()))
        (new TIniEmptyLine)->SetOwner(this);
    WideString header = u"[";
    header.append(name);
    header.push_back(u']');
    // The name starts at 2, right after the bracket.
    auto* section = new TIniSection(std::move(header), 2, static_cast<int32_t>(name.size()));
    section->SetOwner(this);
    return section;
}

TIniIdent* TIniStorage::FindValue(WideStringView section, WideStringView name) const {
    TIniSection* found = FindSection(section);
    return found ? found->FindIdent(name) : nullptr;
}

WideString TIniStorage::ReadString(WideStringView section, WideStringView name,
                                   WideStringView defaultValue) const {
    if (TIniIdent* ident = FindValue(section, name))
        return ident->ValueText();
    return WideString(defaultValue);
}

int32_t TIniStorage::ReadInteger(WideStringView section, WideStringView name,
                                 int32_t defaultValue) const {
    if (TIniIdent* ident = FindValue(section, name))
        return TextToIntDef(ident->ValueText(), defaultValue);
    return defaultValue;
}

double TIniStorage::ReadFloat(WideStringView section, WideStringView name,
                              double defaultValue) const {
    double value = 0;
    // A result of 0 is taken as success; after any other result the default is returned, not what
    // value may hold.
    if (TIniIdent* ident = FindValue(section, name))
        if (TryTextToFloat(ident->ValueText(), value) == 0)
            return value;
    return defaultValue;
}

bool TIniStorage::ReadBool(WideStringView section, WideStringView name, bool defaultValue) const {
    // The value is read as a number: 0 is false and other numbers are true, with the default
    // passed along as 1 or 0.
    return ReadInteger(section, name, defaultValue ? 1 : 0) != 0;
}

void TIniStorage::GetSectionNames(IStringList* list) const {
    if (!list)
        return;
    // Walks the document and not the index, so names keep their order and spelling, and a name
    // used twice is listed twice.
    for (const TCommonIniItem* item = First(); item; item = item->Next())
        if (auto* section = dynamic_cast<const TIniSection*>(item))
            list->Add(section->GetName());
}
