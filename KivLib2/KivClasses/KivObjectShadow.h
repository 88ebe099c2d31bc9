// The drop shadow of one slide object: the shadow picture (a generated "Shadow: " picture
// from the cache) with the description it was made from, and its drawing behind the object,
// offset by an angle and a distance. Platform-neutral. Made and prepared on the slide loader
// thread, drawn on the engine thread, like the object that owns it.
#pragma once

#include "KivLib2/3DEngine/kivDeviceDrawer.h"
#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivClasses/KivShadows.h"
#include "KivLib2/KivClasses/KivStandInRetry.h"

#include <functional>
#include <mutex>

class TShadow : public TCommonObject {
public:
    void Dispose() override;

    // True when the shadow was made from these values (a box's sides compared normalised);
    // floats compared exactly. The owner makes a new shadow otherwise.
    bool Matches(const TShadowParams& params) const;
    // Draws the shadow picture behind an object whose top-left corner is at corner, whose
    // width runs along u and height along v (per source pixel; for a box, the whole edges),
    // moved by distance percent of the object's size towards the angle (degrees). Nothing at
    // an opacity of 0 or below, or without a picture.
    void Draw(TDeviceDrawer& drawer, TPoint3F corner, float opacity, double angle, float distance,
              TPoint3F v, TPoint3F u);
    void PrepareTextures(TDeviceDrawer& drawer);
    void ReleaseTextures(TDeviceDrawer& drawer);

    TShadowParams Params;
    TOwned<TImage> Picture;
    bool Box = false;
    // The object's size measure in source pixels; set by the owner before drawing.
    float DistanceReference = 0;
};

// A picture's shadow: the generator configured (spread, opacity, size x blur scale,
// colour), the picture of the shadow's name loaded through the accessor. The shadow follows
// the picture's outline when it has alpha and a name, else it is a rectangle. The generator
// is shared by the show's threads: the lock guards its settings (it is never held while the
// picture loads, since the cache asks the generator under the same lock).
TOwned<TShadow> CreateImageShadow(TShadowGenerator& generator, std::mutex& lock, TImage& image,
                                  TShadowParams params, TFileAccessor& accessor, double blurScale);
// A box's shadow: a rectangle of about 200 x 200 of the box's shape.
TOwned<TShadow> CreateBoxShadow(TShadowGenerator& generator, std::mutex& lock, TShadowParams params,
                                TFileAccessor& accessor);

// While the owner is drawn (engine thread): a shadow whose picture stands in for one refused
// for memory is made again through `make` (as the owner makes it) when the retry gate is due,
// and takes the old one's place once its picture is had, the drawer letting the stand-in's
// copies go.
void RetryRefusedShadow(TOwned<TShadow>& shadow, TStandInRetry& retry, TDeviceDrawer& drawer,
                        const std::function<TOwned<TShadow>()>& make);
