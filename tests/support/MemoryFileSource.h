// A file source over files held in memory, for tests and fuzz targets: names compare without
// regard to letter case, every open hands out a fresh stream over a copy of the bytes, and
// the opens of each name are counted, in all and by reading. Opens for reading forward may be
// made to hand out forward streams of unknown size, as a packed source does for a deflated
// entry. Header only; platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixStreams.h"
#include "tests/support/ForwardBytes.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

class TMemoryFileSource : public TFileSource {
public:
    void Put(const WideString& name, std::string bytes) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_files[UpperCaseW(name)] = std::move(bytes);
    }
    void Remove(const WideString& name) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_files.erase(UpperCaseW(name));
    }
    int Opens(const WideString& name) const {
        return Opens(name, TFileReading::Anywhere) + Opens(name, TFileReading::Forward);
    }
    int Opens(const WideString& name, TFileReading reading) const {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_opens.find({UpperCaseW(name), reading});
        return it == m_opens.end() ? 0 : it->second;
    }
    // Forward opens from now on hand out TForwardBytes (unknown size, forward only).
    void SetForwardUnsized(bool unsized) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_forwardUnsized = unsized;
    }
    TOwned<TStream> OpenFile(const WideString& name, TFileReading reading) override {
        std::lock_guard<std::mutex> lock(m_lock);
        const WideString key = UpperCaseW(name);
        ++m_opens[{key, reading}];
        auto it = m_files.find(key);
        if (it == m_files.end())
            return nullptr;
        if (m_forwardUnsized && reading == TFileReading::Forward)
            return TOwned<TStream>(new TForwardBytes(std::string(it->second)));
        return TOwned<TStream>(new TStringStream(it->second));
    }

private:
    mutable std::mutex m_lock;
    std::map<WideString, std::string> m_files;
    std::map<std::pair<WideString, TFileReading>, int> m_opens;
    bool m_forwardUnsized = false;
};
