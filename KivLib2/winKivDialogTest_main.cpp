// Runs one of the player's dialogs over a show description read from an INI file, for the
// scripted dialog tests: "password" asks for the show's password and reports "accepted"
// (exit 0) or "refused" (exit 1). Arguments: the INI file, the dialog, the report file.
#include "KivLib2/winKivDialogs.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixStreams.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

TOwned<TIniFile> LoadShow(const char* fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TMemoryStream stream;
    stream.WriteAnsiText(bytes);
    stream.SetPosition(0);
    TOwned<TIniFile> ini(new TIniFile);
    if (!in.is_open() || !ini->LoadFromStream(&stream))
        return TOwned<TIniFile>();
    return ini;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    std::ofstream report(argv[3], std::ios::binary);
    TOwned<TIniFile> show = LoadShow(argv[1]);
    if (!show) {
        report << "no show description\n";
        return 2;
    }
    if (std::string(argv[2]) == "password") {
        bool refused = CheckShowAccess(nullptr, show.get());
        report << (refused ? "refused\n" : "accepted\n");
        return refused ? 1 : 0;
    }
    report << "unknown dialog\n";
    return 2;
}
