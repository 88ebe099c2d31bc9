// For the picture decoders that hold what they read from a stream that cannot be opened again
// (a memory stream): the charge they take at loading, refused and then granted. Header only;
// platform-neutral; uses the test framework.
#pragma once

#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "tests/support/BmpFixtures.h"
#include "tests/support/PictureBudget.h"

#include <gtest/gtest.h>

// Loads the data from a memory stream with a picture memory that has one byte less than
// `charged` left (EPictureMemory, the stream back at its start, nothing held), then with
// exactly that much (the store holds it). Answers the store; the memory's limit is as it was.
inline TRef<TBitmapStore> LoadChargedFromMemory(TImageDecoder decoder, const TFixtureBytes& data,
                                                int64_t charged, const WideString& name) {
    TPictureBudgetGuard guard;
    TPictureMemory& memory = PictureMemory();
    const int64_t before = memory.Used();
    TOwned<TMemoryStream> s = StreamOfBytes(data);
    memory.SetLimit(before + charged - 1);
    EXPECT_THROW(decoder(s.get(), name, nullptr, nullptr), EPictureMemory);
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(memory.Used(), before);
    memory.SetLimit(before + charged);
    TRef<TBitmapStore> store = decoder(s.get(), name, nullptr, nullptr);
    EXPECT_TRUE(store);
    EXPECT_EQ(memory.Used(), before + charged);
    return store;
}
