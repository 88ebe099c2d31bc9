// Theme buttons as generated pictures: a theme ("btn.ini" and its pictures) names nine pieces
// per state (normal, hover, click); a button of any width is composed from them, corners and
// side edges copied, the top and bottom edges and the centre stretched by repeating one
// column, then recoloured by a hue, saturation and lightness shift. Requests are written into
// "Button: " names. Platform-neutral. Productions are serialised by the caller (the one slide
// loader thread); the shared piece cache has its own lock all the same.
#pragma once

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "RixLib/Graphics/rixColors.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/rixIniFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

inline constexpr char16_t ButtonNamePrefix[] = u"Button: ";
inline constexpr char16_t ButtonThemeFile[] = u"btn.ini";

// The widest button face made; wider (and empty) requests give the "Incorrect Image: "
// picture.
constexpr int32_t MaxButtonWidth = 16384;

enum : uint8_t { bfNearest = 0, bfBilinear = 1, bfDefault = 2 };

// One piece: the rectangle [X1, X2) x [Y1, Y2) of a theme picture.
struct TBtnIniString {
    WideString Picture;
    int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    bool operator==(const TBtnIniString&) const = default;
};

// The pieces of each state, in this order.
enum : int32_t {
    bpLeftTop,
    bpTop,
    bpRightTop,
    bpRight,
    bpRightBottom,
    bpBottom,
    bpLeftBottom,
    bpLeft,
    bpCenter,
    ButtonPieceCount
};

struct TBtnIniFile {
    TBtnIniString Pieces[3 * ButtonPieceCount]; // normal, hover, click
    TFColor TextColor{0, 0, 0};
    float BtnOffset = 0;
    float BtnMinWidth = 0;
    uint8_t Filtering = bfDefault;
    int32_t Width = 0;  // x2 of the normal Right piece
    int32_t Height = 0; // y2 of the normal Bottom piece
};

// "NAME,x1,y1,x2,y2": split at ","; a coordinate that is missing or not a number is 0.
TBtnIniString ParseBtnIniString(WideStringView text);

// "Button: THEME:STATE:WIDTH:HUE:SATURATION:LIGHTNESS" (integers in decimal).
WideString ButtonNameFromParams(const WideString& theme, uint8_t state, int32_t width, int32_t hue,
                                int32_t saturation, int32_t lightness);
struct TButtonRequest {
    WideString Theme;
    uint8_t State = 0;
    int32_t Width = 0;
    int32_t Hue = 0, Saturation = 0, Lightness = 0;
};
// False when the prefix is missing; numbers that do not parse read 0.
bool ParseButtonName(const WideString& name, TButtonRequest& request);

// Picture loader: full piece name (theme, "\", picture) to a picture, nullptr when none.
using TButtonPictureLoader = std::function<TOwned<TImage>(const WideString& fullName)>;

class TButtonProducer : public TCommonObject {
public:
    // `sourceId` keys the shared piece cache, so two shows with a theme of the same name do
    // not share pieces.
    TButtonProducer(TButtonPictureLoader loader, uint32_t sourceId);
    void Dispose() override;

    // Reads the stream as an INI document; false when it does not parse.
    bool LoadTheme(TStream& stream, const WideString& themeName);
    void ReadTheme(TIniFile& ini);
    bool Loaded() const { return m_loaded; }
    const TBtnIniFile& Theme() const { return m_theme; }
    const WideString& ThemeName() const { return m_themeName; }
    void SetThemeName(const WideString& name) { m_themeName = name; }

    // The button picture named ButtonNameFromParams(...), or the text picture
    // "Incorrect Image: " and the missing piece's name (also for a width outside
    // 1..16384, a face of more than MaxGeneratedPixels pixels and a state other than 0..2).
    // The pieces are all checked before the face is allocated. nullptr when the load
    // callback stopped it; EPictureMemory when a piece was refused for memory (such a piece
    // is not kept in the piece cache).
    TOwned<TImage> Produce(uint8_t state, int32_t width, int32_t hue, int32_t saturation,
                           int32_t lightness);

private:
    TOwned<TImage> ErrorPicture(const WideString& text);
    TOwned<TImage> Piece(const WideString& picture);

    TBtnIniFile m_theme;
    WideString m_themeName;
    TButtonPictureLoader m_loader;
    uint32_t m_sourceId;
    bool m_loaded = false;
};

// The producers of one show, one per theme name.
class TButtonProducerHost : public TCommonObject {
public:
    TButtonProducerHost(TButtonPictureLoader loader, uint32_t sourceId)
        : m_loader(std::move(loader)), m_sourceId(sourceId) {}
    // The producer of the theme (the most recently made first), or a new one.
    TButtonProducer& GetProducer(const WideString& themeName);
    // The picture of a "Button: " name, from the theme's producer, which must have its theme
    // loaded (nullptr otherwise, and for any other name).
    TOwned<TImage> ProduceFromName(const WideString& name);

private:
    std::vector<TOwned<TButtonProducer>> m_producers;
    TButtonPictureLoader m_loader;
    uint32_t m_sourceId;
};

// Empties the shared piece cache (the end of the program; tests).
void ClearButtonPieceCache();
