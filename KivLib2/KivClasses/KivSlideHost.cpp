#include "KivLib2/KivClasses/KivSlideHost.h"

#include "KivLib2/KivClasses/KivMasks.h"
#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Graphics/rixBitmapUtils.h"
#include "RixLib/VectorGraphics/rixTextNames.h"
#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <array>

namespace {

bool HasPrefix(const WideString& name, WideStringView prefix) {
    return name.size() >= prefix.size() && WideStringView(name).substr(0, prefix.size()) == prefix;
}

// A copy of a bitmap in its own format.
TOwned<TSysBitmap> CopyBitmap(const TSysBitmap& source) {
    TOwned<TSysBitmap> copy =
        CreateSysBitmap(source.Width(), source.Height(), source.PixelFormat());
    copy->DrawBitmap(source);
    return copy;
}

// The picture a wrapping name is made from; false for a name that wraps none.
bool WrappedPictureName(const WideString& name, WideString& inner) {
    if (HasPrefix(name, MaskPrefix)) {
        inner = name.substr(WideStringView(MaskPrefix).size());
        return true;
    }
    TShadowParams shadow;
    if (ParseShadowName(name, shadow)) {
        inner = std::move(shadow.PictureName);
        return inner != ShadowRectName;
    }
    TBorderParams border;
    if (ParseBorderImageName(name, border)) {
        inner = std::move(border.PictureName);
        return true;
    }
    return false;
}

} // namespace

int32_t GeneratedNesting(const WideString& name, int32_t limit) {
    // A loop, not recursion: the name is outside data of any length.
    int32_t depth = 0;
    WideString current = name, inner;
    while (depth <= limit && WrappedPictureName(current, inner)) {
        ++depth;
        current = std::move(inner);
    }
    return depth;
}

TKivSlideHost::TKivSlideHost(TFileAccessor* accessor, TCameraCallback camera,
                             TScreenSizeCallback screenSize, WideString themePath,
                             bool ownsAccessor)
    : m_screenSize(std::move(screenSize)), m_camera(std::move(camera)), m_accessor(accessor),
      m_ownsAccessor(ownsAccessor), m_themePath(std::move(themePath)),
      m_shadows(new TShadowGenerator), m_textProducer(new TTextProducer) {
    Assert(accessor != nullptr, "TKivSlideHost: no file accessor");
    m_buttons.reset(new TButtonProducerHost(
        [this](const WideString& name) { return LoadThemeImage(name); }, accessor->Source()->Id()));
    m_faces->Producer = m_buttons.get();
    m_provider =
        accessor->Source()->AddImageProvider([this](TFileSource& source, const WideString& name) {
            return ResolveGeneratedImage(source, name);
        });
}

void TKivSlideHost::Dispose() {
    m_provider.reset();
    {
        std::lock_guard<std::mutex> lock(m_faces->Lock);
        m_faces->Producer = nullptr;
    }
    m_buttons.reset();
    // Theme pieces are cached pictures of this show's source: they go with the show, before
    // the picture cache itself can end at process exit. Another open show loads its pieces
    // again on demand.
    ClearButtonPieceCache();
    m_textProducer.reset();
    m_shadows.reset();
    if (m_ownsAccessor)
        FreeObject(m_accessor);
    m_accessor = nullptr;
    TCommonObject::Dispose();
}

TSize TKivSlideHost::GetScreenSize() const {
    Assert(static_cast<bool>(m_screenSize), "TKivSlideHost: no screen-size callback");
    return m_screenSize();
}

TPoint3F TKivSlideHost::GetEye() const {
    if (m_camera)
        return m_camera();
    TSize size = GetScreenSize();
    return Point3(size.cx / 2.0, size.cy / 2.0, -double(size.cy));
}

bool TKivSlideHost::ContinueLoading() {
    return CallLoadCallback(nullptr);
}

TOwned<TImage> TKivSlideHost::LoadThemeImage(const WideString& name) {
    return m_accessor->LoadImage(m_themePath + name);
}

TOwned<TStream> TKivSlideHost::OpenTextOutlines(const WideString& vectorName) {
    // A clone of its own takes the fallback opener, so that threads opening other files
    // through the host's accessor meanwhile never see it.
    TOwned<TFileAccessor> accessor = m_accessor->Clone();
    accessor->SetFallbackOpener(
        [](const WideString& name) -> TOwned<TStream> { return VectorizeTextKey(name); });
    return accessor->OpenStream(vectorName);
}

TOwned<TImage> TKivSlideHost::MakeTextImage(const WideString& name) {
    std::lock_guard<std::mutex> lock(m_textLock);
    TTextProducer& producer = *m_textProducer;
    producer.GetLines()->Clear();
    TOwned<TStream> outlines = OpenTextOutlines(TextKeyToVectTextKey(name));
    std::array<uint8_t, 4> bytes{};
    TPoint2F offset;
    float scale = 1;
    ParseTextKey(name, producer, bytes, offset, scale);
    TColorValue colour = TColorValue(bytes[0]) | (TColorValue(bytes[1]) << 8) |
                         (TColorValue(bytes[2]) << 16) | (TColorValue(bytes[3]) << 24);
    // The text colour under alpha 0 keeps the picture transparent around the glyphs.
    TOwned<TImage> image =
        producer.Render(outlines.get(), colour, name, offset, scale, WithAlpha(0, colour));
    if (image && image->Store())
        image->Store()->GetDependents()->Add(new TRectListWrapper(producer.LineRects()));
    return image;
}

namespace {

// Level `index` of the mask of a picture: a 32-bit level keeps its alpha (or takes it from its
// brightness when its alpha says nothing); any other is taken as colour, its 24-bit form
// giving the alpha.
TOwned<TBitmap> MaskLevel(TImage& picture, int32_t index) {
    TCommonPixelFormat* rgb = PixelFormatByName("R8G8B8");
    TCommonPixelFormat* argb = PixelFormatByName("A8R8G8B8");
    auto* level = dynamic_cast<TSysBitmap*>(picture.Store()->GetLevel(index));
    TOwned<TSysBitmap> mask;
    if (level && level->PixelFormat() == argb) {
        mask = CopyBitmap(*level);
        bool grey = false;
        if (IsAlphaUniform(*mask, grey))
            AlphaFromBrightness(*mask, grey);
    } else {
        auto* colour = (level && level->PixelFormat() == rgb)
                           ? level
                           : dynamic_cast<TSysBitmap*>(
                                 picture.Store()->GetLevel(index, rgb, TSysBitmap::ClassInfo()));
        Assert(colour != nullptr, "Mask: no 24-bit level");
        mask = CreateSysBitmap(colour->Width(), colour->Height(), argb);
        MaskFromRGB24(*colour, *mask);
    }
    return TOwned<TBitmap>(mask.release());
}

} // namespace

TOwned<TImage> TKivSlideHost::MakeMaskImage(const WideString& name) {
    WideString pictureName = name.substr(WideStringView(MaskPrefix).size());
    TOwned<TImage> picture = m_accessor->LoadImage(pictureName);
    if (!picture || !picture->Store())
        return nullptr;
    // A mask made while its picture is refused would be the error picture's, and kept.
    RequireNoStandIn(picture.get(), "Mask");
    // Each level is made from the same level of the picture, loaded again when it is made, so
    // a mask drawn small is made from a small level and neither is held at full size.
    TRef<TFileSource> source = TRef<TFileSource>::Share(m_accessor->Source());
    return MakeGeneratedImage(name, PixelFormatByName("A8R8G8B8"),
                              {picture->Width(), picture->Height()},
                              [source, pictureName](int32_t index, TSize) -> TOwned<TBitmap> {
                                  TOwned<TImage> inner = LoadSharedImage(source.Get(), pictureName);
                                  Assert(inner && inner->Store(), "Mask: no picture");
                                  RequireNoStandIn(inner.get(), "Mask level");
                                  return MaskLevel(*inner, index);
                              });
}

TOwned<TImage> TKivSlideHost::MakeButtonFace(const WideString& name) {
    TOwned<TImage> face;
    {
        std::lock_guard<std::mutex> lock(m_faces->Lock);
        face = m_buttons->ProduceFromName(name);
    }
    if (!face || !face->Store() || !HasPrefix(face->Name(), ButtonNamePrefix))
        return face; // none, or the error picture of a theme that cannot make it
    // A face is copied from its theme's pieces at full size: the level drawn is halved from
    // a face made again when that level is asked for, and the full face let go. The face
    // made here only tells whether the theme makes it, and its size.
    const TSize size{face->Width(), face->Height()};
    TCommonPixelFormat* format = face->PixelFormat();
    face.reset();
    return MakeGeneratedImage(
        name, format, size, [faces = m_faces, name](int32_t index, TSize) -> TOwned<TBitmap> {
            TOwned<TImage> full;
            {
                std::lock_guard<std::mutex> lock(faces->Lock);
                if (faces->Producer)
                    full = faces->Producer->ProduceFromName(name);
            }
            Assert(full && full->Store() && HasPrefix(full->Name(), ButtonNamePrefix),
                   "Button: no face");
            // Drawn at its full size, the face made is the level: handed over, not copied.
            if (auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(full->Store());
                index == 0 && wrapper && wrapper->Wrapped() &&
                wrapper->Wrapped()->PixelFormat() == PixelFormatA8R8G8B8())
                if (TBitmap* taken = wrapper->TakeWrapped())
                    return TOwned<TBitmap>(taken);
            auto* level = dynamic_cast<TSysBitmap*>(
                full->Store()->GetLevel(index, PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo()));
            Assert(level != nullptr, "Button: no 32-bit level");
            return TOwned<TBitmap>(CopyBitmap(*level).release());
        });
}

TOwned<TImage> TKivSlideHost::ResolveGeneratedImage(TFileSource&, const WideString& name) {
    if (GeneratedNesting(name) > MaxGeneratedNesting)
        return nullptr;
    if (HasPrefix(name, u"Text: "))
        return MakeTextImage(name);
    if (HasPrefix(name, ButtonNamePrefix))
        return MakeButtonFace(name);
    if (HasPrefix(name, ShadowNamePrefix)) {
        // The picture a shadow is made of is made first, outside the lock: a shadow of a
        // shadow made under it would wait for the lock its own outer shadow holds, and would
        // set the shared generator up for itself in the middle of the outer one. The
        // reference held keeps it in the picture cache, where the generator then finds it.
        TShadowParams params;
        TOwned<TImage> picture;
        if (ParseShadowName(name, params) && params.PictureName != ShadowRectName) {
            picture = m_accessor->LoadImage(params.PictureName);
            if (!picture || !picture->Store())
                return nullptr;
            RequireNoStandIn(picture.get(), "Shadow");
            // A generated picture makes its levels when they are asked for: the level the
            // shadow is made from is made here too, as the generator will ask for it.
            picture->Store()->GetLevel(std::clamp(params.MipLevel, 0, MaxShadowMipLevel),
                                       PixelFormatA8R8G8B8(), TSysBitmap::ClassInfo());
        }
        // The generator is shared by the host's trees: one shadow at a time.
        std::lock_guard<std::mutex> lock(m_shadowLock);
        return m_shadows->GenerateFromName(name, *m_accessor);
    }
    if (HasPrefix(name, MaskPrefix))
        return MakeMaskImage(name);
    if (HasPrefix(name, PresetMaskPrefix))
        return GeneratePresetMask(name);
    if (HasPrefix(name, BorderImagePrefix))
        return GenerateBorderImage(name, *m_accessor);
    return nullptr;
}

bool TKivSlideHost::ReadButtonTheme(const WideString& theme, TStream& description,
                                    TKivButtonTheme& out) {
    std::lock_guard<std::mutex> lock(m_faces->Lock);
    TButtonProducer& producer = m_buttons->GetProducer(theme);
    if (!producer.LoadTheme(description, theme))
        return false;
    const TBtnIniFile& file = producer.Theme();
    out.Width = file.Width;
    out.Height = file.Height;
    out.Inset = file.BtnOffset;
    out.MinWidth = file.BtnMinWidth;
    out.Filtering = file.Filtering;
    out.TextColor = file.TextColor;
    return true;
}

WideString TKivSlideHost::ButtonFaceName(const WideString& theme, uint8_t state, int32_t width,
                                         int32_t hue, int32_t saturation, int32_t lightness) const {
    return ButtonNameFromParams(theme, state, width, hue, saturation, lightness);
}
