/*
 * Answers a request for a slide's picture in one of three forms, chosen by mode. Each request
 * first sets the slide index and, when a slide and its description are at hand, looks up the
 * picture's name. The mode then decides whether the named picture is decoded into a DIB, the
 * captured frame is copied, or the file goes into a stream.
 */
#include "KivLib2/KivPictureCallback.h"

#include "KivLib2/KivClasses/KivShowLocator.h"
#include "KivLib2/KivDialogRules.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Win32/FastDIB.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixStreams.h"

#include <cstdlib>
#include <string>

bool CopyDibForm(TImage& image, TFastDIB& dib) {
    if (!image.Store())
        return false;
    auto* level =
        dynamic_cast<TDibBitmap*>(image.Store()->GetLevel(0, nullptr, TDibBitmap::ClassInfo()));
    if (!level || !level->DIB())
        return false;
    dib.CopyFrom(*level->DIB(), true);
    // A DIB with top-down rows has a negative height, so only the magnitude counts.
    return dib.Width() > 0 && std::abs(dib.Height()) > 0;
}

bool TCallBackClass::GetPicture(uint8_t mode, int32_t& slideIndex, WideString& name,
                                TStream* stream, TFastDIB* dib) {
    slideIndex = SlideIndex < 0 ? -1 : SlideIndex;
    TFileAccessor* files = m_locator ? m_locator->Accessor() : nullptr;
    // Sections count from 1 and SlideIndex from 0, so index 0 reads "slide1". Without a slide or a
    // description the caller's name stays as passed in, and the modes below use it.
    if (SlideIndex >= 0 && m_locator && m_locator->ShowDescription()) {
        std::string section = "slide" + std::to_string(static_cast<int64_t>(SlideIndex) + 1);
        name = m_locator->ShowDescription()->ReadString(WideString(section.begin(), section.end()),
                                                        u"picture", u"");
    }
    switch (mode) {
    case PictureMainIntoDib: {
        if (name.empty() || !files || !dib)
            return false;
        TOwned<TImage> image = files->LoadImage(name);
        return image && CopyDibForm(*image, *dib);
    }
    case PictureFrameIntoDib:
        return Frame && dib && CopyDibForm(*Frame, *dib);
    case PictureFileIntoStream: {
        if (!stream || name.empty() || !files)
            return false;
        TOwned<TStream> source = files->OpenStream(name);
        if (!source)
            return false;
        if (IsJpegFileName(name)) {
            stream->LoadFromStream(source.get());
            stream->SetPosition(0);
            return true;
        }
        // Only the picture container's loader is tried for the name.
        TOwned<TImage> image = LoadImageFromStream(source.get(), u".rixgfx");
        source.reset();
        TFastDIB converted;
        if (!image || !CopyDibForm(*image, converted))
            return false;
        // Cleared only once the conversion has succeeded, so a failed one leaves the caller's
        // stream as it was.
        stream->Clear();
        converted.SaveToStream(stream);
        stream->SetPosition(0);
        name = ReplaceExtension(name, u".bmp");
        return true;
    }
    default:
        return false;
    }
}

TPictureCallback TCallBackClass::Callback() {
    // The lambda holds this, so the object must outlive it. SlideIndex and Frame are read at each
    // call, not here.
    return [this](uint8_t mode, int32_t& slideIndex, WideString& name, TStream* stream,
                  TFastDIB* dib) { return GetPicture(mode, slideIndex, name, stream, dib); };
}
