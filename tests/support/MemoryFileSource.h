// A file source over files held in memory, for tests and fuzz targets: names compare without
// regard to letter case, every open hands out a fresh stream over a copy of the bytes, and
// the opens of each name are counted. Header only; platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixStreams.h"

#include <map>
#include <mutex>
#include <string>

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
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_opens.find(UpperCaseW(name));
        return it == m_opens.end() ? 0 : it->second;
    }
    TOwned<TStream> OpenFile(const WideString& name) override {
        std::lock_guard<std::mutex> lock(m_lock);
        const WideString key = UpperCaseW(name);
        ++m_opens[key];
        auto it = m_files.find(key);
        if (it == m_files.end())
            return nullptr;
        return TOwned<TStream>(new TStringStream(it->second));
    }

private:
    mutable std::mutex m_lock;
    std::map<WideString, std::string> m_files;
    std::map<WideString, int> m_opens;
};
