// Random bytes as a printer-names block: reading stays inside the block and each text stops
// at its zero or at the block's end. Three texts from the input (without zeros) written as a
// block read back as given.
#include "RixLib/rixPrintDialogRecord.h"

#include "tests/support/FuzzBytes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read past the block's end is caught.
    std::vector<uint8_t> raw(data, data + size);
    TDevNames names;
    if (ReadDevNames(raw.data(), raw.size(), names)) {
        for (const AnsiString* text : {&names.Driver, &names.Device, &names.Port})
            if (text->size() > size || text->find('\0') != AnsiString::npos)
                std::abort();
    } else if (size >= 8) {
        // Only an offset beyond the block refuses a block with a whole header.
        bool outside = false;
        for (size_t i = 0; i < 3; ++i)
            outside |= size_t(data[i * 2] | (data[i * 2 + 1] << 8)) > size;
        if (!outside)
            std::abort();
    }

    TFuzzBytes in{data, size};
    AnsiString texts[3];
    for (AnsiString& text : texts) {
        text.resize(in.Byte() % 64);
        for (char& c : text)
            c = static_cast<char>(in.Byte() | 1);
    }
    std::vector<uint8_t> block = DevNamesBlock(texts[0], texts[1], texts[2]);
    if (!ReadDevNames(block.data(), block.size(), names) || names.Driver != texts[0] ||
        names.Device != texts[1] || names.Port != texts[2])
        std::abort();
    return 0;
}
