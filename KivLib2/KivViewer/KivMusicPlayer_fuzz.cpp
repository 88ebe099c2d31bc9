// Any show description through the soundtrack model and the music player: the description
// is the input's first part, the rest drives passes with seeks, pauses and end times on a
// stepped fake back end, with the loader answering between passes. A crash, a sanitizer
// finding or a pass that never ends (a time-out) is a finding; failed assertions of the show
// source and errors of the description parser are show data they refuse.
#include "KivLib2/KivViewer/KivMusicPlayer.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"
#include "tests/support/FakeMusicPlayer.h"
#include "tests/support/FuzzAssertions.h"
#include "tests/support/MemoryFileSource.h"

#include <cstring>
#include <string>

namespace {

TMusicPlayer* MakeFake() {
    auto* fake = new TFakeMusicPlayer;
    for (const char16_t* name : {u"a.wav", u"b.mp3", u"s.wav", u"x.wav"})
        fake->Durations[name] = 1500;
    return fake;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RaiseAssertionsWhileFuzzing();
    SetMusicPlayerFactory(&MakeFake);
    // "\n----\n" splits the description from the driving bytes.
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find("\n----\n");
    std::string show = input.substr(0, split);
    std::string drive = split == std::string::npos ? std::string() : input.substr(split + 6);
    try {
        TRef<TMemoryFileSource> files = MakeRef<TMemoryFileSource>();
        TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
        TOwned<TIniFile> ini(new TIniFile);
        TOwned<TStringStream> stream(new TStringStream(show));
        if (!ini->LoadFromStream(stream.get()))
            return 0;
        TOwned<TKivSource> source(new TKivSource(accessor.get(), false, ini.get(), 0));
        TOwned<TKivMusicPlayer> player(new TKivMusicPlayer(source.get(), false));
        auto* fake = dynamic_cast<TFakeMusicPlayer*>(player->Backend());
        player->SetRunning(true);
        for (size_t i = 0; i + 3 < drive.size() && i < 4 * 64; i += 4) {
            uint8_t op = static_cast<uint8_t>(drive[i]);
            uint32_t value = 0;
            std::memcpy(&value, drive.data() + i + 1, 3);
            switch (op % 5) {
            case 0:
                player->SetTime(value * 10.0, -1);
                break;
            case 1:
                player->SetRunning(value & 1);
                break;
            case 2:
                player->SetEndTime(value * 10.0);
                break;
            default:
                break;
            }
            for (int pass = 0; pass < 8; ++pass) {
                if (fake)
                    fake->Step(1 + value % 700);
                player->LoaderPass();
                player->Pass();
            }
        }
    } catch (const Exception&) {
        // Show data the description parser or the show source refuses.
    }
    return 0;
}
