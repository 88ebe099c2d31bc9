/*
 * Loads pictures and streams through TFileAccessor and OpenSourceFile, from a source in memory and
 * from real disk files, and checks what is shared, decoded and opened. The fixture swaps the
 * global decoder list for one counting decoder, so a test can tell a shared picture from a second
 * decode, and a gate lets it hold a decode while other threads ask. Images of one source and name
 * share a handle, which the tests follow through concurrent loads, clones, the last release,
 * errors and refused memory. Each test ends with the live handle count back at its starting value.
 */
#include "KivLib2/KivClasses/KivFileAccess.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixUTF8.h"
#include "tests/support/BmpLevels.h"
#include "tests/support/ForwardBytes.h"
#include "tests/support/MemoryFileSource.h"
#include "tests/support/LinesLog.h"
#include "tests/support/PictureBudget.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace {

// The test pictures: a file whose bytes begin "TST" and then a width digit decodes to a
// picture of that many pixels squared; "BAD" raises inside the decoder; anything else is
// declined. The decoder counts its decodes and may be held at a gate.
std::atomic<int> g_decodes{0};
// DecodeTest calls this between counting and making the bitmap; empty means no wait. It is a plain
// function object without a lock, so a test sets it before starting the threads that decode.
std::function<void()> g_gate;

// To decline, it puts the stream back where it found it and returns null, so that another decoder
// can read the same bytes. Only a picture with the right signature is counted: "BAD!" and "hello"
// leave g_decodes alone.
TRef<TBitmapStore> DecodeTest(TStream* stream, const WideString& name, THookFactory hooks,
                              void* hookData) {
    uint8_t head[4] = {};
    const int64_t start = stream->GetPosition();
    if (stream->Read(std::span<uint8_t>(head, 4), 4, 0) < 4) {
        stream->SetPosition(start);
        return nullptr;
    }
    if (head[0] == 'B' && head[1] == 'A' && head[2] == 'D')
        throw EStreamReadError("damaged test picture");
    if (head[0] != 'T' || head[1] != 'S' || head[2] != 'T') {
        stream->SetPosition(start);
        return nullptr;
    }
    // Counted before the gate, so a decode still held there already shows in the count.
    ++g_decodes;
    if (g_gate)
        g_gate();
    // "TST4" gives '4' - '0' = 4, a picture of 4 by 4.
    const int side = head[3] - '0';
    TOwned<TSysBitmap> bitmap = CreateSysBitmap(side, side, PixelFormatByName("A8R8G8B8"));
    return TRef<TBitmapStore>::Adopt(
        new TWrapperBitmapStore(name, hooks, hookData, true, bitmap.release()));
}

// Gives each test a fresh memory source with four small files, an accessor on it, and a decoder
// list holding DecodeTest alone.
class KivFileAccess : public ::testing::Test {
protected:
    // The loader list is global to the process, so it is saved before it is cleared. The handle
    // count is read last and is the baseline for TearDown.
    void SetUp() override {
        m_saved = ImageLoaders();
        ClearImageLoaders();
        RegisterImageLoader(DecodeTest, {u".tst"});
        g_decodes = 0;
        g_gate = nullptr;
        m_source = MakeRef<TMemoryFileSource>();
        m_source->Put(u"pics\\a.tst", "TST4");
        m_source->Put(u"b.tst", "TST2");
        m_source->Put(u"bad.tst", "BAD!");
        m_source->Put(u"text.tst", "hello");
        m_accessor.reset(new TFileAccessor(m_source.Get()));
        m_liveBefore = LiveImageHandleCount();
    }
    // The images of a test are locals of its body and are gone by now. The accessor and the source
    // are let go before the handles are counted, and the saved loaders go back in their old order.
    void TearDown() override {
        g_gate = nullptr;
        m_accessor.reset();
        m_source.Reset();
        ClearImageLoaders();
        for (const TImageLoader& l : m_saved)
            RegisterImageLoader(l.Decoder, l.Extensions);
        EXPECT_EQ(LiveImageHandleCount(), m_liveBefore) << "a handle outlived its images";
    }

    // As a member it is in force from before SetUp until after TearDown, so the error pictures
    // made anywhere in a test are drawn under it.
    TSquareVectorizerScope m_vectorizer;
    std::vector<TImageLoader> m_saved;
    TRef<TMemoryFileSource> m_source;
    TOwned<TFileAccessor> m_accessor;
    int32_t m_liveBefore = 0;
};

// Each thread uses its own clone of the accessor and spells the name in capitals, unlike the
// stored "pics\\a.tst". One decode and one store for all eight shows that they met at the same
// handle.
TEST_F(KivFileAccess, EightThreadsCauseOneDecodeAndShareTheStore) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // The first decode waits until every thread has asked, so they really meet at the handle.
    g_gate = [gate] { gate.wait(); };
    std::atomic<int> asked{0};
    // Sized up front so that each thread writes only its own element; the vector never grows while
    // they run and needs no lock.
    std::vector<TOwned<TImage>> images(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            TOwned<TFileAccessor> mine = m_accessor->Clone();
            ++asked;
            images[size_t(i)] = mine->LoadImage(u"PICS\\A.TST");
        });
    // Each thread raises the count just before its call to LoadImage, so at 8 they are all loading
    // or about to. Opening the gate earlier could let the decode finish before the others had
    // asked.
    while (asked < 8)
        std::this_thread::yield();
    open.set_value();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(g_decodes.load(), 1);
    for (const TOwned<TImage>& image : images) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Store(), images[0]->Store());
        EXPECT_EQ(image->Width(), 4);
    }
}

// One thread is stopped inside the decoder while another loads a different picture from the same
// source. If a lock common to all pictures were held during a decode, the second load could not
// finish.
TEST_F(KivFileAccess, NoCacheLockIsHeldWhileDecoding) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    std::atomic<bool> first{true};
    g_gate = [&, released] {
        // Only the first decode stops here; the decode of b.tst passes straight through. The flag
        // also keeps entered from being set twice, which would throw.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    std::thread slow([&] { TOwned<TImage> i = m_accessor->LoadImage(u"pics\\a.tst"); });
    // Returns once the slow thread is inside the decoder, so the second load surely overlaps with
    // it.
    entered.get_future().wait();
    // While a.tst is being decoded another picture loads, and another image of a.tst can
    // still be released and looked up elsewhere.
    auto other = std::async(std::launch::async, [&] {
        TOwned<TImage> b = m_accessor->Clone()->LoadImage(u"b.tst");
        return b ? b->Width() : -1;
    });
    // The wait has a limit so that a blocked load fails the test instead of hanging it. The gate
    // is opened and the thread joined before the ASSERT, because leaving the test with a joinable
    // thread would end the process.
    const bool done = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    slow.join();
    ASSERT_TRUE(done) << "loading b.tst waited for the decode of a.tst";
    EXPECT_EQ(other.get(), 2);
}

// Three loads give two decodes: a and b share one through the common source, while c has its own,
// since its source is another object although name and bytes are equal.
TEST_F(KivFileAccess, ClonesShareOtherSourcesDoNotNamesIgnoreCase) {
    TRef<TMemoryFileSource> second = MakeRef<TMemoryFileSource>();
    second->Put(u"pics\\a.tst", "TST4");
    TOwned<TFileAccessor> other(new TFileAccessor(second.Get()));
    TOwned<TFileAccessor> clone = m_accessor->Clone();
    EXPECT_EQ(clone->Source(), m_accessor->Source());
    TOwned<TImage> a = m_accessor->LoadImage(u"pics\\a.tst");
    TOwned<TImage> b = clone->LoadImage(u"Pics\\A.tst");
    TOwned<TImage> c = other->LoadImage(u"pics\\a.tst");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->Store(), b->Store());
    EXPECT_NE(a->Store(), c->Store());
    EXPECT_NE(m_source->Id(), second->Id());
    EXPECT_EQ(g_decodes.load(), 2);
    // A clone stays a cached image over the same store; it does not become a plain copy of the
    // pixels.
    TOwned<TImage> copy = a->Clone();
    EXPECT_NE(dynamic_cast<TKivCachedImage*>(copy.get()), nullptr);
    EXPECT_EQ(copy->Store(), a->Store());
}

// Follows one handle through its life. The image and its clone count as one handle; while either
// lives, a new load joins it, and once the last is gone the next load decodes anew.
TEST_F(KivFileAccess, APictureIsDecodedAgainAfterItsLastRelease) {
    TOwned<TImage> a = m_accessor->LoadImage(u"b.tst");
    TOwned<TImage> copy = a->Clone();
    EXPECT_EQ(LiveImageHandleCount(), m_liveBefore + 1);
    a.reset();
    // The first image is gone here but the clone is not, so this load finds the handle alive and
    // the count of decodes stays at 1.
    TOwned<TImage> again = m_accessor->LoadImage(u"b.tst");
    EXPECT_EQ(g_decodes.load(), 1) << "a clone still held the picture";
    copy.reset();
    again.reset();
    EXPECT_EQ(LiveImageHandleCount(), m_liveBefore);
    TOwned<TImage> fresh = m_accessor->LoadImage(u"b.tst");
    EXPECT_EQ(g_decodes.load(), 2);
}

// Both providers give a picture of 7 by 3, while the file b.tst would decode to 2 by 2, so the
// width tells where a picture came from.
TEST_F(KivFileAccess, ProvidersComeBeforeFilesInRegistrationOrder) {
    std::vector<std::string> asked;
    // Registers a provider that answers for one name only. The registration lasts as long as the
    // returned handle, so the caller has to keep it.
    auto make = [&](const char* who, const char16_t* answers) {
        return m_source->AddImageProvider(
            [&asked, who, answers](TFileSource&, const WideString& name) -> TOwned<TImage> {
                // Noted before the name is compared, so that a provider that declines shows in the
                // list too.
                asked.push_back(who + (":" + WideToUTF8(name)));
                if (name != answers)
                    return nullptr;
                TOwned<TSysBitmap> bitmap = CreateSysBitmap(7, 3, PixelFormatByName("A8R8G8B8"));
                return ImageHook(bitmap.release(), true, name);
            });
    };
    TOwned<TCallbackHandle> first = make("first", u"b.tst");
    TOwned<TCallbackHandle> second = make("second", u"Gen: x");
    TOwned<TImage> file = m_accessor->LoadImage(u"b.tst");
    TOwned<TImage> generated = m_accessor->LoadImage(u"Gen: x");
    ASSERT_TRUE(file && generated);
    EXPECT_EQ(file->Width(), 7) << "the provider wins over the file";
    EXPECT_EQ(generated->Width(), 7);
    EXPECT_EQ(g_decodes.load(), 0);
    // A provider's answer ends the search before the file is even opened.
    EXPECT_EQ(m_source->Opens(u"b.tst"), 0);
    // For b.tst the first provider answers and the second is not asked; for "Gen: x" the first
    // declines and the second is asked after it.
    EXPECT_EQ(asked, (std::vector<std::string>{"first:b.tst", "first:Gen: x", "second:Gen: x"}));
    // A freed provider is asked no more.
    first.reset();
    second.reset();
    asked.clear();
    TOwned<TImage> plain = m_accessor->LoadImage(u"pics\\a.tst");
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(plain->Width(), 4);
}

// A picture that cannot be had still gives an image, one that shows the error. The test compares
// its size with a picture made directly by MakeImageErrorPicture for the same name and kind of
// error.
TEST_F(KivFileAccess, MissingAndUndecodablePicturesGiveTheirErrorPictures) {
    // Three thousand times six characters make names of about 18000: one built of repeated
    // prefixes, the other a single long folder name.
    WideString longFile, longFolder = u"C:\\";
    for (int i = 0; i < 3000; ++i) {
        longFile += u"Mask: ";
        longFolder += u"folder";
    }
    longFile += u"a.tst";
    longFolder += u"\\a.tst";
    struct Row {
        const char16_t* name;
        bool found;
    };
    const Row rows[] = {
        {u"pics\\missing.tst", false},
        {u"bad.tst", true},      // the decoder raises
        {u"text.tst", true},     // every decoder declines
        {u"pics\\a.bmp", false}, // no such file
        // names far too long to draw on one line: cut, so that a picture is still made
        {longFile.c_str(), false},
        {longFolder.c_str(), false},
    };
    const int32_t notFoundWidth = MakeImageErrorPicture(u"x\\n.tst", false)->Width();
    const int32_t loadErrorWidth = MakeImageErrorPicture(u"x\\n.tst", true)->Width();
    // The two kinds must differ in width for the same name, or the comparison of widths below
    // could not tell one error from the other.
    ASSERT_NE(notFoundWidth, loadErrorWidth);
    for (const Row& r : rows) {
        TOwned<TImage> image = m_accessor->LoadImage(r.name);
        ASSERT_NE(image, nullptr) << WideToUTF8(r.name);
        TOwned<TImage> want = MakeImageErrorPicture(r.name, r.found);
        ASSERT_NE(want, nullptr) << WideToUTF8(r.name);
        // Only the drawn text is cut; the image keeps the full name it was asked for.
        EXPECT_EQ(image->Name(), r.name);
        EXPECT_EQ(image->Width(), want->Width()) << WideToUTF8(r.name);
        EXPECT_EQ(image->Height(), want->Height()) << WideToUTF8(r.name);
        // Yellow text on opaque blue: the corner is background.
        TBitmap* level = image->Store()->GetLevel(0, PixelFormatByName("A8R8G8B8"));
        TFColorA corner{};
        level->GetPixels32(std::span<TFColorA>(&corner, 1), 1, 0, 0, 0);
        // The blue component comes first, so 255, 0, 0 with alpha 255 is opaque blue.
        EXPECT_EQ(corner, (TFColorA{255, 0, 0, 255})) << WideToUTF8(r.name);
    }
}

// The error picture of a picture refused for memory says that it stands in, to any thread,
// for as long as it lives: a clone of it stands in over its own store even once the picture
// was had. The error pictures of missing and damaged files stand in for nothing.
TEST_F(KivFileAccess, APictureRefusedForMemoryStandsInUntilItIsHad) {
    TOwned<TImage> standIn;
    std::vector<WideString> lines;
    {
        TPictureBudgetGuard budget;
        // With the limit set to what is already in use there is no room for another picture, so
        // the loads in this block are refused. After the block the same load succeeds.
        PictureMemory().SetLimit(PictureMemory().Used());
        // The log writes into a vector declared outside the block, so that the lines can be
        // counted after the log is taken away.
        SetGlobalLog(new TLinesLog(&lines));
        standIn = m_accessor->LoadImage(u"pics\\a.tst");
        // Its holders ask again, a few times a second while the memory stays short.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(IsRefusedStandIn(m_accessor->LoadImage(u"pics\\a.tst").get()));
        SetGlobalLog(nullptr);
    }
    // The picture was asked for four times in the block, once for standIn and three times in the
    // loop, yet one line is logged.
    EXPECT_EQ(LinesHolding(lines, u"Picture refused: "), 1) << "noted once, not at every ask";
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(IsRefusedStandIn(standIn.get()));
    EXPECT_EQ(standIn->Width(), MakeImageErrorPicture(u"pics\\a.tst", true)->Width());
    auto* cached = dynamic_cast<TKivCachedImage*>(standIn.get());
    ASSERT_NE(cached, nullptr);
    // Read on another thread because the answer must belong to the image and its handle, not to
    // the thread that was refused.
    auto seen = std::async(std::launch::async, [&] {
        return std::make_pair(cached->Handle()->Loaded(), IsRefusedStandIn(standIn.get()));
    });
    EXPECT_EQ(seen.get(), std::make_pair(false, true)) << "seen from another thread";

    TOwned<TImage> had = m_accessor->LoadImage(u"pics\\a.tst");
    ASSERT_NE(had, nullptr);
    EXPECT_FALSE(IsRefusedStandIn(had.get()));
    EXPECT_EQ(had->Width(), 4);
    EXPECT_TRUE(cached->Handle()->Loaded());
    TOwned<TImage> copy = standIn->Clone();
    EXPECT_TRUE(IsRefusedStandIn(copy.get()));
    EXPECT_EQ(copy->Store(), standIn->Store());
    EXPECT_NE(copy->Store(), had->Store());

    // One file is missing, one raises in the decoder and one is declined; these errors are final
    // and must not look like a refusal that is worth asking again.
    for (const char16_t* other : {u"pics\\missing.tst", u"bad.tst", u"text.tst"}) {
        TOwned<TImage> error = m_accessor->LoadImage(other);
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(IsRefusedStandIn(error.get())) << WideToUTF8(other);
    }
    EXPECT_FALSE(IsRefusedStandIn(nullptr));
}

// An error picture is held by a handle like any other, so it counts as one live handle and is
// shared under the same name without regard to case.
TEST_F(KivFileAccess, AFailedDecodeReleasesItsLockAndReferences) {
    TOwned<TImage> bad = m_accessor->LoadImage(u"bad.tst");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(LiveImageHandleCount(), m_liveBefore + 1);
    // Another thread gets the same (error) picture at once: the handle's lock is free.
    auto other = std::async(std::launch::async, [&] {
        TOwned<TImage> again = m_accessor->Clone()->LoadImage(u"BAD.TST");
        // The pointer is returned only to be compared. The store stays alive after this image is
        // gone because the outer image still holds it.
        return again ? again->Store() : nullptr;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(other.get(), bad->Store());
    bad.reset();
    EXPECT_EQ(LiveImageHandleCount(), m_liveBefore);
}

// While the load callback answers false, LoadImage gives null, not an error picture, and leaves no
// handle behind. The next load therefore asks the provider again, which makes two productions in
// all.
TEST_F(KivFileAccess, AProductionStoppedByTheLoadCallbackIsNotKept) {
    int made = 0;
    TOwned<TCallbackHandle> provider =
        m_source->AddImageProvider([&made](TFileSource&, const WideString& name) -> TOwned<TImage> {
            ++made;
            TOwned<TSysBitmap> bitmap = CreateSysBitmap(5, 5, PixelFormatByName("A8R8G8B8"));
            return ImageHook(bitmap.release(), true, name);
        });
    TLoadCallback stop{[](void*, const void*) { return false; }, nullptr};
    const TLoadCallback* previous = SetLoadCallback(&stop);
    TOwned<TImage> stopped = m_accessor->LoadImage(u"Gen: y");
    // The former callback is put back before anything is checked, so a failing check cannot leave
    // a pointer to this local in force.
    SetLoadCallback(previous);
    EXPECT_EQ(stopped, nullptr);
    EXPECT_EQ(LiveImageHandleCount(), m_liveBefore);
    TOwned<TImage> made2 = m_accessor->LoadImage(u"Gen: y");
    ASSERT_NE(made2, nullptr);
    EXPECT_EQ(made2->Width(), 5);
    EXPECT_EQ(made, 2);
}

// The stream of the startup dialog is converted on opening, which shows as bytes that differ from
// the stored ones. Names that the source does not have go to the fallback opener.
TEST_F(KivFileAccess, OpenStreamConvertsTheStartupDialogAndUsesTheFallback) {
    const std::string dialog = "[main]\r\nx=1\r\n[dialog_startup]\r\n[FileMap]\r\n";
    m_source->Put(u"Project.kiv", dialog);
    struct Row {
        const char16_t* startupName;
        const char16_t* opened;
        bool converted;
    };
    const Row rows[] = {
        {u"", u"Project.kiv", false},
        {u"Project.kiv", u"Project.kiv", true},
        {u"Project.kiv", u"project.kiv", false}, // the startup name compares exactly
    };
    // In the third row the source finds the file although the case differs, but the name is not
    // equal to the startup name, so the bytes come through unchanged.
    for (const Row& r : rows) {
        m_accessor->SetStartupDialogName(r.startupName);
        TOwned<TStream> s = m_accessor->OpenStream(r.opened);
        ASSERT_NE(s, nullptr);
        // Sized from the stream and not from the stored text, since conversion may change the
        // length.
        std::string bytes(size_t(s->GetSize()), '\0');
        s->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
                int32_t(bytes.size()), 0);
        EXPECT_EQ(bytes != dialog, r.converted) << WideToUTF8(r.opened);
        if (r.converted) {
            EXPECT_NE(bytes.find("slide1"), std::string::npos);
        }
    }
    m_accessor->SetStartupDialogName(u"");
    std::vector<WideString> fallbackAsked;
    m_accessor->SetFallbackOpener([&](const WideString& name) -> TOwned<TStream> {
        fallbackAsked.push_back(name);
        return TOwned<TStream>(new TStringStream("made"));
    });
    TOwned<TStream> made = m_accessor->OpenStream(u"VectText: abc");
    TOwned<TStream> stored = m_accessor->OpenStream(u"b.tst");
    ASSERT_TRUE(made && stored);
    EXPECT_EQ(made->GetSize(), 4);
    // Only the generated name reached the fallback; b.tst came from the source without asking it.
    EXPECT_EQ(fallbackAsked, (std::vector<WideString>{u"VectText: abc"}));
}

// Runs the same path over a real file: its four bytes open as a stream and decode to a picture 3
// wide, and a name without a file gives null.
TEST_F(KivFileAccess, DiskSourceOpensExistingFilesOnly) {
    const std::string path = std::string(KIV_BINARY_DIR) + "/KivFileAccess_disk.tst";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("TST3", f);
    std::fclose(f);
    TOwned<TFileAccessor> disk = CreateDiskFileAccessor();
    const WideString wide = UTF8ToWide(path);
    TOwned<TStream> s = disk->OpenStream(wide);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 4);
    EXPECT_EQ(disk->OpenStream(wide + u".none"), nullptr);
    TOwned<TImage> image = disk->LoadImage(wide);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 3);
    // Image and stream are let go before the file is removed, because Windows normally refuses to
    // delete a file that is still open.
    image.reset();
    s.reset();
    std::remove(path.c_str());
}

// Reads from the current position to the end. A stream of unknown size reports -1, which the lower
// bound of 0 turns into an empty result instead of a huge length.
std::string ReadAll(TStream* s) {
    std::string bytes(size_t(std::max<int64_t>(s->GetSize() - s->GetPosition(), 0)), '\0');
    s->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
            int32_t(bytes.size()), 0);
    return bytes;
}

// A stream can hand out an opener that works without it. Eight threads call the same opener after
// both streams are gone, and each reads the whole file on its own.
TEST_F(KivFileAccess, ASourcesStreamOpensItsFileAgainAfterItIsGoneOnAnyThread) {
    TOwned<TStream> stream = OpenSourceFile(m_source.Get(), u"b.tst", TFileReading::Anywhere);
    ASSERT_NE(stream, nullptr);
    stream->SetPosition(2);
    TOwned<TStream> again = stream->OpenAgain();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetPosition(), 0);
    EXPECT_EQ(ReadAll(again.get()), "TST2");
    EXPECT_EQ(stream->GetPosition(), 2) << "the streams share no position";
    EXPECT_NE(again->Opener(), nullptr) << "a stream opened again opens again too";
    // Copied out while the stream still exists, since the next two lines destroy both streams.
    const TStreamOpener opener = stream->Opener();
    stream.reset();
    again.reset();
    std::vector<std::string> read(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < read.size(); ++i)
        threads.emplace_back([&, i] {
            if (TOwned<TStream> s = opener())
                read[i] = ReadAll(s.get());
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& bytes : read)
        EXPECT_EQ(bytes, "TST2");
    // One open for the first stream, one for the stream opened again and one for each of the eight
    // threads.
    EXPECT_EQ(m_source->Opens(u"b.tst"), 2 + 8);
    m_source->Remove(u"b.tst");
    // Once the file is gone the opener gives null; it does not raise.
    EXPECT_EQ(opener(), nullptr);
}

// A BMP of the cache reads its file again for each level it makes, from whatever source, and
// threads asking levels of its pictures at once each get theirs.
TEST_F(KivFileAccess, ABmpOfTheCacheMakesEachLevelFromItsFileOpenedAgain) {
    RegisterDibImageLoader();
    const std::string folder = std::string(KIV_BINARY_DIR) + "/";
    std::vector<TFixtureBytes> bytes;
    std::vector<WideString> names;
    TRef<TRealFileSource> disk = MakeRef<TRealFileSource>();
    // The pictures are 45, 46 and 47 wide with heights -31, -30 and -29; a negative height in a
    // BMP means rows stored from the top down. The same bytes go to disk and into the memory
    // source under the same name.
    for (int i = 0; i < 3; ++i) {
        bytes.push_back(BuildBmp(RandomBmp(45 + i, -31 + i, i == 1 ? 8 : 24, 0, 70 + uint32_t(i))));
        const std::string path = folder + "KivFileAccess_level" + std::to_string(i) + ".bmp";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.back().data(), 1, bytes.back().size(), f);
        std::fclose(f);
        names.push_back(UTF8ToWide(path));
        m_source->Put(names.back(), std::string(bytes.back().begin(), bytes.back().end()));
    }
    for (TFileSource* source :
         {static_cast<TFileSource*>(m_source.Get()), static_cast<TFileSource*>(disk.Get())}) {
        // Only the memory source is asked how often it was opened, so the counts are checked in
        // that round alone.
        const bool memory = source == m_source.Get();
        std::vector<TOwned<TImage>> images;
        for (const WideString& name : names) {
            images.push_back(LoadSharedImage(source, name));
            ASSERT_NE(images.back(), nullptr);
            EXPECT_TRUE(images.back()->Store()->MakesLevelsOnDemand());
        }
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                // Three pictures and four levels have no common factor, so twelve steps take each
                // thread through every pair of picture and level once. Thread 1 starts with
                // picture 1 at level 2, then picture 2 at level 3.
                for (int k = 0; k < 12; ++k)
                    try {
                        images[size_t((k + t) % 3)]->Store()->GetLevel((k + 2 * t) % 4);
                    } catch (...) {
                        // An exception that leaves a thread's function ends the process, so
                        // failures are counted here and checked after the join.
                        ++failures;
                    }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0) << memory;
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(LevelsDifference(*images[i]->Store(), bytes[i], 3), "") << memory << i;
            // Six threads ask for each level of a picture, yet there are five opens: one for the
            // load and one for each of the four levels.
            if (memory) {
                EXPECT_EQ(m_source->Opens(names[i], TFileReading::Forward), 1 + 4)
                    << "loaded once, each level once, every time for reading forward";
                EXPECT_EQ(m_source->Opens(names[i], TFileReading::Anywhere), 0);
            }
        }
    }
    for (const WideString& name : names)
        std::remove(WideToUTF8(name).c_str());
}

// A test picture "SZT" and a side digit whose decoder needs its file's size, as a decoder may.
TRef<TBitmapStore> DecodeSized(TStream* stream, const WideString& name, THookFactory hooks,
                               void* hookData) {
    // Declines before reading anything, so the stream still stands where it was.
    if (stream->GetSize() < 0)
        return nullptr;
    uint8_t head[4] = {};
    if (stream->Read(std::span<uint8_t>(head, 4), 4, 0) < 4 || head[0] != 'S') {
        stream->SetPosition(0);
        return nullptr;
    }
    TOwned<TSysBitmap> bitmap =
        CreateSysBitmap(head[3] - '0', head[3] - '0', PixelFormatByName("A8R8G8B8"));
    return TRef<TBitmapStore>::Adopt(
        new TWrapperBitmapStore(name, hooks, hookData, true, bitmap.release()));
}

// A stream of unknown size comes out of OpenSourceFile as a forward stream that goes back
// anywhere among the first bytes it read, anywhere else by reading its file again from the
// start, and opens again the same way; the picture cache reads pictures forward, once: a
// picture that no decoder takes is not read again whole.
TEST_F(KivFileAccess, AStreamOfUnknownSizeIsReadForwardAndOpensAgainSo) {
    // The shifted term makes each block of 256 bytes differ from the one before: byte 0 is 0 and
    // byte 256 is 1. Without it the pattern would repeat and a read at a wrong offset could pass.
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 8));
    m_source->Put(u"long.bin", bytes);
    m_source->SetForwardUnsized(true);
    TOwned<TStream> stream = OpenSourceFile(m_source.Get(), u"long.bin", TFileReading::Forward);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), -1);
    // Each step: where to go, how much to read there.
    const struct {
        int64_t At;
        size_t Count;
        const char* Shows;
    } steps[] = {
        {0, 3, "the start"},
        {1000, 10, "a skip leaves a gap after the first bytes kept"},
        {0, 10, "back to the start"},
        {10, 90000, "on past the bytes kept"},
        {500, 10, "back among the bytes kept"},
        {70000, 10, "forward again, from behind where the stream beneath stands"},
        {KivForwardHeadBytes + 1, 10, "back beyond the bytes kept: read again from the start"},
        {99995, 10, "on to the end, which stops the read there"},
    };
    // The steps share one stream, so each starts where the last one stopped and their order
    // matters. The last asks for 10 bytes at 99995 and gets 5, as substr does, which leaves the
    // position at 100000.
    for (const auto& step : steps) {
        stream->SetPosition(step.At);
        EXPECT_EQ(stream->GetPosition(), step.At) << step.Shows;
        EXPECT_TRUE(ReadUpTo(stream.get(), step.Count) == bytes.substr(size_t(step.At), step.Count))
            << step.Shows;
    }
    EXPECT_EQ(stream->GetPosition(), 100000);
    EXPECT_THROW(stream->SetPosition(-1), EStreamSeekError);
    TOwned<TStream> again = stream->OpenAgain();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetSize(), -1);
    EXPECT_TRUE(ReadUpTo(again.get(), 200000) == bytes);
    // These are the first stream and the one opened again; going back within a stream added no
    // open at the source.
    EXPECT_EQ(m_source->Opens(u"long.bin", TFileReading::Forward), 2);
    TOwned<TStream> whole = OpenSourceFile(m_source.Get(), u"long.bin", TFileReading::Anywhere);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->GetSize(), 100000);
    EXPECT_EQ(whole->OpenAgain()->GetSize(), 100000);

    RegisterImageLoader(DecodeSized, {u".szt"});
    m_source->Put(u"sized.szt", "SZT3");
    struct Row {
        const char16_t* Name;
        bool Unsized;
        int32_t Width;
        // An open that finds no file counts too, which is why the row for a.szt expects 1.
        int Forward, Anywhere; // opens for each reading
    } rows[] = {
        {u"sized.szt", true, 0, 1, 0},   // declined forward: the error picture
        {u"sized.szt", false, 3, 1, 0},  // taken when the file's size is known
        {u"a.szt", true, 0, 1, 0},       // no such file: not asked for again
        {u"pics\\a.tst", true, 4, 1, 0}, // taken forward
        {u"text.tst", true, 0, 1, 0},    // declined: the error picture, nothing read again
        {u"text.tst", false, 0, 1, 0},   // a stream of known size alike
    };
    for (const Row& r : rows) {
        const std::string what = WideToUTF8(r.Name) + (r.Unsized ? " unsized" : " sized");
        m_source->SetForwardUnsized(r.Unsized);
        // Some names come twice in the table and the counts run on, so each row compares the
        // difference made by its own load.
        const int forward = m_source->Opens(r.Name, TFileReading::Forward);
        const int anywhere = m_source->Opens(r.Name, TFileReading::Anywhere);
        // The image is released at the end of each row. Otherwise the second row of the same name
        // would share the first row's error picture and open nothing.
        TOwned<TImage> image = LoadSharedImage(m_source.Get(), r.Name);
        ASSERT_NE(image, nullptr) << what;
        if (r.Width > 0) {
            EXPECT_EQ(image->Width(), r.Width) << what;
        }
        EXPECT_EQ(m_source->Opens(r.Name, TFileReading::Forward) - forward, r.Forward) << what;
        EXPECT_EQ(m_source->Opens(r.Name, TFileReading::Anywhere) - anywhere, r.Anywhere) << what;
    }
}

// Level 1 of a picture of 40 by 30 is made while the file exists and halves it to 20 by 15. Level
// 2 is first asked for after the file is gone and raises, without leaving a bitmap for that level.
TEST_F(KivFileAccess, ABmpWhoseDiskFileIsGoneGivesAClearErrorForANewLevel) {
    RegisterDibImageLoader();
    const TFixtureBytes bytes = BuildBmp(RandomBmp(40, 30, 24, 0, 80));
    const std::string path = std::string(KIV_BINARY_DIR) + "/KivFileAccess_gone.bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    TRef<TRealFileSource> disk = MakeRef<TRealFileSource>();
    TOwned<TImage> image = LoadSharedImage(disk.Get(), UTF8ToWide(path));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Store()->GetLevel(1)->Size(), (TSize{20, 15}));
    std::remove(path.c_str());
    EXPECT_THROW(image->Store()->GetLevel(2), EBmpSourceChanged);
    EXPECT_EQ(image->Store()->LevelBitmapCount(2), 0);
    EXPECT_EQ(image->Store()->GetLevel(1)->Size(), (TSize{20, 15})) << "made levels stay";
}

} // namespace
