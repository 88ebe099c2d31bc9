// A show source over a show description given as text, its files in memory: what the
// soundtrack and music-player tests build their schedules from. Header-only.
#pragma once

#include "KivLib2/KivClasses/KivSource.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "tests/support/MemoryFileSource.h"

#include <gtest/gtest.h>

#include <string>

struct TSourceFixture {
    TRef<TMemoryFileSource> Files = MakeRef<TMemoryFileSource>();
    TOwned<TFileAccessor> Accessor{new TFileAccessor(Files.Get())};
    TOwned<TIniFile> Ini{new TIniFile};
    TOwned<TKivSource> Source;
    explicit TSourceFixture(const std::string& text) {
        TOwned<TStringStream> s(new TStringStream(text));
        EXPECT_TRUE(Ini->LoadFromStream(s.get()));
        Source.reset(new TKivSource(Accessor.get(), false, Ini.get(), 0));
    }
};
