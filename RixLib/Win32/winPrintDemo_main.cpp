// Prints through the global printer for the scripted print tests, which read the PDF that the
// queue writes. Arguments: a result file, then a scenario:
//   print NAME WIDTH HEIGHT  a picture (left half red, right half blue) as document NAME,
//                            landscape when wider than tall; writes "printed 1" or "printed 0"
//   abort NAME               starts NAME, draws, aborts, then ends it; writes the error text
//   default                  writes "default DEVICE" or the printer error's text
// Any other error is written as "error TEXT". Exit code 0 unless the arguments are wrong.
#include "RixLib/Win32/winPrinters.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void FillHalves(TFastDIB& dib, int32_t width, int32_t height) {
    dib.SetSize(width, height, 24);
    for (int32_t row = 0; row < dib.RowCount(); ++row) {
        TFColor* pixels = dib.Pixels24(row);
        for (int32_t x = 0; x < width; ++x)
            pixels[x] = x < width / 2 ? TFColor{0, 0, 255} : TFColor{255, 0, 0};
    }
}

std::string Run(int argc, char** argv) {
    std::string scenario = argv[2];
    TPrinter* printer = Printer();
    if (scenario == "print" && argc == 6) {
        int32_t width = std::atoi(argv[4]), height = std::atoi(argv[5]);
        TFastDIB dib;
        FillHalves(dib, width, height);
        printer->SetOrientation(width > height ? 1 : 0);
        return std::string("printed ") + (PrintDib(dib, argv[3]) ? "1" : "0");
    }
    if (scenario == "abort" && argc == 4) {
        TFastDIB dib;
        FillHalves(dib, 64, 32);
        printer->Title = argv[3];
        printer->BeginDoc();
        PrintDibFitted(dib);
        printer->Abort();
        printer->EndDoc();
        return "ended after abort";
    }
    if (scenario == "default") {
        AnsiString device, driver, port;
        HGLOBAL mode = nullptr;
        printer->GetPrinter(device, driver, port, mode);
        return "default " + device;
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::string result;
    try {
        result = Run(argc, argv);
    } catch (const EPrinter& e) {
        result = e.what();
    } catch (const Exception& e) {
        result = std::string("error ") + e.what();
    }
    FreePrinter();
    if (result.empty())
        return 2;
    FILE* out = std::fopen(argv[1], "wb");
    if (!out)
        return 3;
    std::fprintf(out, "%s\n", result.c_str());
    std::fclose(out);
    return 0;
}
