/*
 * Checks button names, "btn.ini" themes and composed faces, using loaders that make small pictures
 * in memory or answer nullptr. Theme text goes through Load into a producer, Produce composes a
 * face from the pictures the loader gives, and pixels of the face are traced back to the theme
 * pixel they were copied from. The piece cache is shared by all producers and outlives a test, so
 * the tests that make faces empty it first; otherwise their load counts would depend on what ran
 * before.
 */
#include "KivLib2/KivClasses/KivButtons.h"

#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/rixUTF8.h"
#include "KivLib2/KivClasses/KivGeneratedNames.h"
#include "tests/support/BitmapRequests.h"
#include "tests/support/SquareVectorizer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(ButtonNames, WrittenAndRead) {
    EXPECT_EQ(WideToUTF8(ButtonNameFromParams(u"aqua", 1, 120, 0, 0, 0)),
              "Button: aqua:1:120:0:0:0");
    EXPECT_EQ(WideToUTF8(ButtonNameFromParams(u"a b", 2, 5, -30, 40, -100)),
              "Button: a b:2:5:-30:40:-100");
    // A field that is missing or not a number reads 0 without moving its neighbours: hue "x"
    // becomes 0 while 10 and -5 stay in place. State 3 is read as it stands, since refusing it is
    // left to Produce.
    struct TRow {
        const char16_t* Name;
        TButtonRequest Want;
    } rows[] = {
        {u"Button: aqua:1:120:0:0:0", {u"aqua", 1, 120, 0, 0, 0}},
        {u"Button: t:0:64:x:10:-5", {u"t", 0, 64, 0, 10, -5}},
        {u"Button: t:3", {u"t", 3, 0, 0, 0, 0}},
        {u"Button: :2:9:1:2:3", {u"", 2, 9, 1, 2, 3}},
    };
    for (const TRow& r : rows) {
        TButtonRequest got;
        ASSERT_TRUE(ParseButtonName(r.Name, got));
        EXPECT_EQ(got.Theme, r.Want.Theme);
        EXPECT_EQ(got.State, r.Want.State);
        EXPECT_EQ(got.Width, r.Want.Width);
        EXPECT_EQ(got.Hue, r.Want.Hue);
        EXPECT_EQ(got.Saturation, r.Want.Saturation);
        EXPECT_EQ(got.Lightness, r.Want.Lightness);
    }
    TButtonRequest got;
    EXPECT_FALSE(ParseButtonName(u"Shadow: x", got));
}

TEST(ButtonThemes, PieceValues) {
    // A bad coordinate zeroes only itself: in "n.png,x,7,y,8" both X values read 0 and the Y
    // values stay 7 and 8. Spaces around a number are accepted.
    struct TRow {
        const char16_t* Text;
        TBtnIniString Want;
    } rows[] = {
        {u"n.png,1,2,3,4", {u"n.png", 1, 2, 3, 4}},
        {u"n.png, 5 ,6", {u"n.png", 5, 6, 0, 0}},
        {u"n.png,x,7,y,8", {u"n.png", 0, 7, 0, 8}},
        {u"", {u"", 0, 0, 0, 0}},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(ParseBtnIniString(r.Text), r.Want) << WideToUTF8(r.Text);
}

// A 20 x 30 theme whose pieces all lie in "n.png", each pixel telling its own column (blue)
// and row (green); Left and Right 5 columns wide.
const char Theme[] = "[NormalState]\n"
                     "LeftTop=n.png,0,0,5,5\nTop=n.png,5,0,15,5\nRightTop=n.png,15,0,20,5\n"
                     "Right=n.png,15,5,20,25\nRightBottom=n.png,15,25,20,30\n"
                     "Bottom=n.png,5,25,15,30\nLeftBottom=n.png,0,25,5,30\n"
                     "Left=n.png,0,5,5,25\nCenter=n.png,5,5,15,25\n"
                     "[HoverState]\nLeftTop=missing.png,0,0,5,5\n"
                     "[TextParams]\nColor=255,0,0\nBtnOffset=12.5\nBtnMinWidth=3\n"
                     "Filtering=bilinear\n";

// Loads counts refused pictures too, as it is raised before the name is checked. The loader keeps
// a pointer to the fixture, so the fixture must outlive the producers that use it.
struct TThemeFixture {
    int Loads = 0;
    TButtonPictureLoader Loader() {
        return [this](const WideString& full) -> TOwned<TImage> {
            ++Loads;
            if (full != u"blue\\n.png")
                return nullptr;
            TOwned<TSysBitmap> b = CreateSysBitmap(20, 30, PixelFormatA8R8G8B8());
            for (int32_t y = 0; y < 30; ++y)
                for (int32_t x = 0; x < 20; ++x)
                    b->Line32(y)[x] = {uint8_t(x), uint8_t(y), 0, 255};
            return ImageHook(b.release(), true, full);
        };
    }
};

// The text is written without its closing zero, and the stream is rewound because writing leaves
// the position at the end. The name must be "blue" for the fixture's loader to find the pictures.
bool Load(TButtonProducer& producer, const char* text, const WideString& name) {
    TMemoryStream s;
    s.WriteData(text, int32_t(std::char_traits<char>::length(text)));
    s.SetPosition(0);
    return producer.LoadTheme(s, name);
}

// Needs a picture whose level 0 is a 32-bit system bitmap, with x and y inside it.
TFColorA Pixel(TImage& image, int32_t x, int32_t y) {
    return dynamic_cast<TSysBitmap*>(image.Store()->GetLevel(0))->Line32(y)[x];
}

TEST(ButtonThemes, ReadAndComposed) {
    ClearButtonPieceCache();
    TThemeFixture fixture;
    TButtonProducer producer(fixture.Loader(), 1);
    ASSERT_TRUE(Load(producer, Theme, u"blue"));
    const TBtnIniFile& t = producer.Theme();
    EXPECT_EQ(t.Width, 20);
    EXPECT_EQ(t.Height, 30);
    EXPECT_EQ(t.Filtering, bfBilinear);
    EXPECT_EQ(t.BtnOffset, 12.5f);
    EXPECT_EQ(t.BtnMinWidth, 3);
    EXPECT_EQ(t.TextColor.R, 255);
    // Pieces lie nine to a state, so index 9 + 0 is the LeftTop piece of the hover state.
    EXPECT_EQ(t.Pieces[ButtonPieceCount + bpLeftTop].Picture, u"missing.png");
    TOwned<TImage> button = producer.Produce(0, 100, 0, 0, 0);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Name(), u"Button: blue:0:100:0:0:0");
    EXPECT_EQ(button->Width(), 100);
    EXPECT_EQ(button->Height(), 30);
    // At width 100 the left 5 columns are copied from 0..4, columns 5..94 repeat source column 5,
    // and the last 5 come from 15..19, so x = 97 shows 15 + (97 - 95) = 17. Rows map one to one,
    // because a face has the theme's height.
    struct TRow {
        int32_t X, Y, SourceX, SourceY;
    } rows[] = {
        {0, 0, 0, 0},    {4, 12, 4, 12},   {5, 12, 5, 12},   {50, 12, 5, 12},
        {94, 12, 5, 12}, {95, 12, 15, 12}, {99, 29, 19, 29}, {50, 2, 5, 2},
        {50, 27, 5, 27}, {0, 29, 0, 29},   {97, 3, 17, 3},
    };
    for (const TRow& r : rows) {
        TFColorA p = Pixel(*button, r.X, r.Y);
        EXPECT_EQ(p.B, r.SourceX) << r.X << "," << r.Y;
        EXPECT_EQ(p.G, r.SourceY) << r.X << "," << r.Y;
    }
    // One load of the piece picture for all nine pieces.
    EXPECT_EQ(fixture.Loads, 1);
    // A hue shift recolours it: a hue shift of a grey-free picture changes some channel.
    TOwned<TImage> tinted = producer.Produce(0, 40, 120, 0, 0);
    EXPECT_EQ(tinted->Name(), u"Button: blue:0:40:120:0:0");
    // Column 10 lies in the stretched centre at width 40 as well as at 100, so both pixels come
    // from source (5, 12) and only the hue shift can make them differ.
    EXPECT_NE(Pixel(*tinted, 10, 12), Pixel(*button, 10, 12));
}

TEST(ButtonThemes, IncorrectImages) {
    ClearButtonPieceCache();
    TSquareVectorizerScope vectorizer;
    TThemeFixture fixture;
    TButtonProducer producer(fixture.Loader(), 2);
    ASSERT_TRUE(Load(producer, Theme, u"blue"));
    const WideString button = u"Button: ";
    // In turn: a state that does not exist, the hover state whose LeftTop picture is missing, two
    // widths below 1, and one just above MaxButtonWidth. Width 16384 is tried afterwards as the
    // largest accepted.
    for (auto [state, width] : std::initializer_list<std::pair<uint8_t, int32_t>>{
             {3, 50}, {1, 50}, {0, 0}, {0, -5}, {0, 16385}}) {
        TOwned<TImage> image = producer.Produce(state, width, 0, 0, 0);
        ASSERT_NE(image, nullptr) << int(state) << " " << width;
        // A search by rfind from position 0 can match only at the start, so npos means the name
        // lacks the prefix and 0 means it has it.
        EXPECT_EQ(image->Name().rfind(button, 0), WideString::npos) << int(state) << " " << width;
        EXPECT_EQ(image->Name().rfind(u"Incorrect Image: ", 0), 0u) << int(state) << " " << width;
    }
    TOwned<TImage> wide = producer.Produce(0, 16384, 0, 0, 0);
    EXPECT_EQ(wide->Width(), 16384);
    // Rectangles far outside the pictures copy nothing and take no time.
    TButtonProducer wild(fixture.Loader(), 2);
    // Right spans 20 + 2147483647 columns, more than int32_t holds, while its X2 of 20 and
    // Bottom's Y2 of 30 still give an ordinary theme size. The check asks only for a picture, be
    // it a face or an error text.
    ASSERT_TRUE(Load(wild,
                     "[NormalState]\nRight=n.png,-2147483647,0,20,0\nBottom=n.png,0,0,0,30\n"
                     "Center=n.png,2000000000,-5,2147483647,2147483647\n"
                     "Left=n.png,0,0,2147483647,-2147483647\n",
                     u"blue"));
    EXPECT_NE(wild.Produce(0, 64, 0, 0, 0), nullptr);
}

// Hostile themes: sizes from "btn.ini" and the asked width never allocate a face before the
// pieces are known to fit, nor one beyond the cap.
TEST(ButtonThemes, FacesAreCheckedBeforeTheyAreAllocated) {
    ClearButtonPieceCache();
    TSquareVectorizerScope vectorizer;
    // A picture 20 wide and 1100 high for "tall.png", nothing else.
    TButtonPictureLoader loader = [](const WideString& full) -> TOwned<TImage> {
        if (full != u"blue\\tall.png")
            return nullptr;
        return ImageHook(CreateSysBitmap(20, 1100, PixelFormatA8R8G8B8()).release(), true, full);
    };
    const std::string tall = "[NormalState]\nLeftTop=tall.png,0,0,5,5\nTop=tall.png,5,0,15,5\n"
                             "RightTop=tall.png,15,0,20,5\nRight=tall.png,15,5,20,1095\n"
                             "RightBottom=tall.png,15,1095,20,1100\n"
                             "Bottom=tall.png,5,1095,15,1100\nLeftBottom=tall.png,0,1095,5,1100\n"
                             "Left=tall.png,0,5,5,1095\nCenter=tall.png,5,5,15,1095\n";
    // The first row claims 16384 x 16384, about 268 million pixels, with no picture behind it. The
    // other two lie on either side of the cap: 16384 x 1100 is 18,022,400 pixels and is refused,
    // 15000 x 1100 is 16,500,000 and is made.
    struct TRow {
        std::string Theme;
        int32_t Width;
        bool Made;
        const char* Shows;
    } rows[] = {
        {"[NormalState]\nRight=gone.png,0,0,16384,0\nBottom=gone.png,0,0,0,16384\n", 16384, false,
         "a 16384 square claimed by pieces that do not exist"},
        {tall, 16384, false, "real pieces, a face of 18 million pixels"},
        {tall, 15000, true, "real pieces, a face under the cap"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Shows);
        TButtonProducer producer(loader, 3);
        ASSERT_TRUE(Load(producer, r.Theme.c_str(), u"blue"));
        TBitmapRequestScope requests(MaxGeneratedPixels);
        TOwned<TImage> face = producer.Produce(0, r.Width, 0, 0, 0);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->Name().rfind(u"Button: ", 0) == 0, r.Made);
        // For a refused face the bound of 1,048,576 pixels leaves room for the 20 x 1100 piece
        // picture and the error text, but not for the face itself. A face that is made may ask for
        // its own area and no more.
        EXPECT_LE(requests.LargestArea(), r.Made ? int64_t(r.Width) * 1100 : 1024 * 1024);
    }
}

// Every pixel of a face, row by row.
std::vector<TFColorA> FacePixels(TImage& image) {
    std::vector<TFColorA> pixels;
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            pixels.push_back(Pixel(image, x, y));
    return pixels;
}

// Rectangles that reach the ends of the integers, with all nine pieces present: the face is
// the one of rectangles merely far outside the pictures (the sanitizers watch the sums).
TEST(ButtonThemes, ExtremeRectanglesDrawAsFarOnes) {
    const std::map<std::string, std::string> normal = {
        {"LeftTop", "0,0,5,5"},         {"Top", "5,0,15,5"},
        {"RightTop", "15,0,20,5"},      {"Right", "15,5,20,25"},
        {"RightBottom", "15,25,20,30"}, {"Bottom", "5,25,15,30"},
        {"LeftBottom", "0,25,5,30"},    {"Left", "0,5,5,25"},
        {"Center", "5,5,15,25"}};
    // Both states' pieces, one of the given state's rectangles replaced.
    auto theme = [&](uint8_t state, const std::string& key, const std::string& rect) {
        std::string text;
        // The normal section is needed even when the hover state is drawn, because the theme's
        // width and height are taken from the normal Right and Bottom pieces.
        for (uint8_t s = 0; s < 2; ++s) {
            text += s == 0 ? "[NormalState]\n" : "[HoverState]\n";
            for (const auto& [k, r] : normal)
                text += k + "=n.png," + (s == state && k == key ? rect : r) + "\n";
        }
        return text;
    };
    // The normal Right and Bottom rows change only X1 or Y1, since their X2 and Y2 set the theme
    // size and must stay 20 and 30; the far ends are tried in the hover state instead. With X1 =
    // -2147483648 the width 20 - X1 would be 2147483668, too large for int32_t, whereas -100000
    // gives a harmless 100020.
    struct TRow {
        uint8_t State;
        const char* Key;
        const char* Extreme;
        const char* Far;
    } rows[] = {
        {0, "Right", "2147483647,5,20,25", "100000,5,20,25"},
        {0, "Bottom", "5,2147483647,15,30", "5,100000,15,30"},
        {1, "Right", "15,5,-2147483648,25", "15,5,-100000,25"},
        {1, "Bottom", "5,25,15,-2147483648", "5,25,15,-100000"},
        {0, "RightBottom", "-2147483648,25,20,30", "-100000,25,20,30"},
        {0, "LeftBottom", "0,-2147483648,5,30", "0,-100000,5,30"},
        {0, "Right", "-2147483648,5,20,25", "-100000,5,20,25"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(std::string(r.Key) + "=" + r.Extreme + " in state " + std::to_string(r.State));
        std::vector<TFColorA> faces[2];
        // Round 0 draws the extreme rectangle and round 1 the far one. Each starts with an empty
        // cache and a new fixture, so neither face reuses pieces of the other.
        for (int i = 0; i < 2; ++i) {
            ClearButtonPieceCache();
            TThemeFixture fixture;
            TButtonProducer producer(fixture.Loader(), 4);
            const std::string text = theme(r.State, r.Key, i == 0 ? r.Extreme : r.Far);
            ASSERT_TRUE(Load(producer, text.c_str(), u"blue"));
            TOwned<TImage> face = producer.Produce(r.State, 64, 0, 0, 0);
            ASSERT_NE(face, nullptr);
            // Without this check two error pictures could compare equal and the row would pass
            // with no face drawn.
            ASSERT_EQ(face->Name().rfind(u"Button: ", 0), 0u);
            ASSERT_EQ(face->Width(), 64);
            faces[i] = FacePixels(*face);
        }
        EXPECT_TRUE(faces[0] == faces[1]);
    }
}

TEST(ButtonThemes, PiecesAreKeyedBySource) {
    ClearButtonPieceCache();
    TThemeFixture first, second;
    TButtonProducer a(first.Loader(), 10), b(second.Loader(), 11);
    ASSERT_TRUE(Load(a, Theme, u"blue"));
    ASSERT_TRUE(Load(b, Theme, u"blue"));
    a.Produce(0, 30, 0, 0, 0);
    b.Produce(0, 30, 0, 0, 0);
    // Both shows use the same theme and picture names, so only the source id tells their pieces
    // apart. Were it not part of the key, the second producer would take the first one's picture
    // and its count would stay 0.
    EXPECT_EQ(first.Loads, 1);
    EXPECT_EQ(second.Loads, 1);
}

// Pieces are wanted only while faces are made: when the picture memory runs short the cache
// lets them go, and the next face loads them again.
TEST(ButtonThemes, PiecesGoWhenThePictureMemoryRunsShort) {
    ClearButtonPieceCache();
    TThemeFixture fixture;
    TButtonProducer producer(fixture.Loader(), 12);
    ASSERT_TRUE(Load(producer, Theme, u"blue"));
    ASSERT_TRUE(producer.Produce(0, 30, 0, 0, 0));
    EXPECT_EQ(fixture.Loads, 1);
    ASSERT_TRUE(producer.Produce(0, 30, 0, 0, 0));
    EXPECT_EQ(fixture.Loads, 1) << "kept while memory lasts";
    // A charge above the whole limit cannot succeed however little is in use, so it forces the
    // shortage that empties the cache.
    EXPECT_FALSE(PictureMemory().TryCharge(PictureMemory().Limit() + 1));
    ASSERT_TRUE(producer.Produce(0, 30, 0, 0, 0));
    EXPECT_EQ(fixture.Loads, 2) << "let go when it ran short";
}

TEST(ButtonThemes, Host) {
    ClearButtonPieceCache();
    TThemeFixture fixture;
    TButtonProducerHost host(fixture.Loader(), 3);
    TButtonProducer& p = host.GetProducer(u"blue");
    // Asking twice for a name must give the same producer, not a second one that has no theme
    // loaded.
    EXPECT_EQ(&host.GetProducer(u"other"), &host.GetProducer(u"other"));
    EXPECT_EQ(host.ProduceFromName(u"Button: blue:0:30:0:0:0"), nullptr); // not loaded yet
    ASSERT_TRUE(Load(p, Theme, u"blue"));
    // The reference got before "other" was added must still be good: the host's list holds owning
    // pointers, so its growth does not move the producers.
    EXPECT_EQ(&host.GetProducer(u"blue"), &p);
    TOwned<TImage> image = host.ProduceFromName(u"Button: blue:0:30:0:0:0");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 30);
    EXPECT_EQ(host.ProduceFromName(u"Mask: x"), nullptr);
}

} // namespace
