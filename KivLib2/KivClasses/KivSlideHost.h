// The service object of one show's slide trees: the file accessor through which pictures
// load, the camera and screen size, the design size and slide count, and the generated
// pictures (buttons, shadows, texts, masks, preset masks, bordered pictures) it makes when
// the picture cache asks its image provider for them. Platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivButtons.h"
#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivClasses/KivObjects.h"
#include "KivLib2/KivClasses/KivShadows.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/VectorGraphics/rixTextProducer.h"
#include "RixLib/Win32/tyrTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// What a button takes from its theme.
struct TKivButtonTheme {
    int32_t Width = 0; // of the theme's pictures
    int32_t Height = 0;
    float Inset = 0;    // percent the caption stays inside the face
    float MinWidth = 0; // percent of the face height
    uint8_t Filtering = 2;
    TFColor TextColor{0, 0, 0};
};

// How deep generated names may wrap one another ("Shadow: " of a "PictureWithBorder: " of a
// "Mask: " ...): each level loads the next through the picture cache on the same stack, and a
// show means a few at most. A deeper name gives the error picture.
inline constexpr int32_t MaxGeneratedNesting = 8;

// How many names that wrap another picture ("Mask: ", "Shadow: " of a picture,
// "PictureWithBorder: ") the name holds one inside the other, counted to limit + 1 at most.
int32_t GeneratedNesting(const WideString& name, int32_t limit = MaxGeneratedNesting);

// The ratio by which a drawn picture level must exceed the picture's largest size on screen.
inline constexpr float KivMipOversampling = 1.3333f;

// Made by the slide producer on the slide loader thread, used by the trees on the loader and
// engine threads; the generators lock what they share, so the host takes no lock. The image
// provider may be called from any thread that loads a picture through the accessor.
class TKivSlideHost : public TCommonObject {
public:
    using TCameraCallback = std::function<TPoint3F()>;
    using TScreenSizeCallback = std::function<TSize()>;

    // Registers the image provider with the accessor's file source and makes the generators.
    // A nil accessor is a failed assertion; the accessor is freed with the host when owned.
    TKivSlideHost(TFileAccessor* accessor, TCameraCallback camera, TScreenSizeCallback screenSize,
                  WideString themePath, bool ownsAccessor);
    // Unregisters the provider and frees the generators (and the accessor when owned).
    void Dispose() override;

    // The eye, from the camera callback; (screen width / 2, screen height / 2, -screen height)
    // without one.
    TPoint3F GetEye() const;
    // The screen size; without a callback a failed assertion.
    TSize GetScreenSize() const;
    // Asks the load callback whether loading may go on.
    static bool ContinueLoading();

    TFileAccessor* Accessor() const { return m_accessor; }
    const WideString& ThemePath() const { return m_themePath; }
    float MipOversampling() const { return KivMipOversampling; }
    int32_t SlideCount() const { return m_slideCount; }
    void SetSlideCount(int32_t count) { m_slideCount = count; }
    TSize DesignSize() const { return m_designSize; }
    void SetDesignSize(TSize size) { m_designSize = size; }
    TTextProducer& TextProducer() { return *m_textProducer; }
    TShadowGenerator& ShadowGenerator() { return *m_shadows; }
    // Guards the shadow generator's settings.
    std::mutex& ShadowLock() { return m_shadowLock; }

    // A theme picture: the theme path followed by the name, through the accessor.
    TOwned<TImage> LoadThemeImage(const WideString& name);
    // Reads a theme's description into the theme's producer; false when it does not read.
    bool ReadButtonTheme(const WideString& theme, TStream& description, TKivButtonTheme& out);
    // The generated-picture name of a button face.
    WideString ButtonFaceName(const WideString& theme, uint8_t state, int32_t width, int32_t hue,
                              int32_t saturation, int32_t lightness) const;
    // The glyph-outline stream of a "VectText: " name: the one the show stores, or one made
    // from the installed fonts. The caller owns it.
    TOwned<TStream> OpenTextOutlines(const WideString& vectorName);

    // The generated picture of a name, or nil for a name that is not generated or nests
    // deeper than MaxGeneratedNesting (the file source then opens it as a file, and the cache
    // gives the error picture). Masks, preset masks and bordered pictures report the size
    // their name gives and make each level only when it is asked for, from the same level of
    // the picture they are made of. A picture made from another (a mask, a shadow, a
    // bordered picture, a button face from its theme's pieces) raises EPictureMemory, at its
    // making or at a level, while that other stands in for one refused for memory: nothing is
    // built from the error picture, and the cache or the drawer tries again. Any thread.
    TOwned<TImage> ResolveGeneratedImage(TFileSource& source, const WideString& name);

private:
    TOwned<TImage> MakeTextImage(const WideString& name);
    TOwned<TImage> MakeMaskImage(const WideString& name);
    TOwned<TImage> MakeButtonFace(const WideString& name);

    TScreenSizeCallback m_screenSize;
    TCameraCallback m_camera;
    TOwned<TCallbackHandle> m_provider;
    int32_t m_slideCount = 0;
    TSize m_designSize{};
    TFileAccessor* m_accessor;
    bool m_ownsAccessor;
    WideString m_themePath;
    TOwned<TShadowGenerator> m_shadows;
    TOwned<TTextProducer> m_textProducer;
    // Text pictures are made one at a time: the producer is shared.
    TOwned<TButtonProducerHost> m_buttons;
    // The faces' producer as the faces' stores reach it when they make a level, perhaps after
    // the host has gone: its lock is the producer's, and it names no producer from then on.
    struct TButtonFaces {
        std::mutex Lock;
        TButtonProducerHost* Producer = nullptr;
    };
    std::shared_ptr<TButtonFaces> m_faces = std::make_shared<TButtonFaces>();
    std::mutex m_textLock;
    std::mutex m_shadowLock;
};
