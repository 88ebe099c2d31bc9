/*
 * Supplies the device-independent helpers of the 3D layer: it maps codes and names to values,
 * picks a monitor and creates the engine. The mapping and monitor functions depend on their
 * arguments alone. Create3DEngine instead reads a global hook, which must be filled before the
 * first call or the result is empty.
 */
#include "KivLib2/3DBasics/kiv3DDevice.h"

#include "RixLib/Win32/tyrStringUtils.h"

#include <algorithm>

WideString ResultStateName(uint8_t state) {
    switch (state) {
    case ResultOk:
        return u"Ok";
    case ResultInvalidCall:
        return u"InvalidCall";
    case ResultDeviceLost:
        return u"DeviceLost";
    case ResultOutOfMemory:
        return u"OutOfMemory";
    default:
        return u"Other";
    }
}

int32_t VerticesOfPrimitives(uint8_t type, int32_t count) {
    // Without this test a count of 0 would give 1 vertex for a line strip and 2 for a triangle
    // strip or fan.
    if (count <= 0)
        return 0;
    switch (type) {
    case PrimitivePoints:
        return count;
    case PrimitiveLineList:
        return count * 2;
    case PrimitiveLineStrip:
        return count + 1;
    case PrimitiveTriangleList:
        // Separate triangles share nothing, so 4 of them need 12 vertices; a strip or fan needs 6.
        return count * 3;
    case PrimitiveTriangleStrip:
    case PrimitiveTriangleFan:
        return count + 2;
    default:
        return 0;
    }
}

T3DCapability CapabilityOfName(WideStringView name) {
    const WideString lower = LowerCaseW(name);
    struct Entry {
        const char16_t* Name;
        T3DCapability Capability;
    };
    static const Entry entries[] = {
        {u"pixelshaderversion", T3DCapability::PixelShaderVersion},
        {u"maxtexwidth", T3DCapability::MaxTexWidth},
        {u"maxtexheight", T3DCapability::MaxTexHeight},
        {u"maxanisotropy", T3DCapability::MaxAnisotropy},
        {u"raster", T3DCapability::Raster},
        {u"vendor", T3DCapability::Vendor},
    };
    for (const Entry& e : entries)
        if (lower == e.Name)
            return e.Capability;
    return T3DCapability::Unknown;
}

int32_t BestAdapterOf(const std::vector<TRect>& monitors, const TRect& rect) {
    int32_t best = 0;
    int64_t bestArea = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const TRect& m = monitors[i];
        // Widened to 64 bits before subtracting, so far-apart edges cannot overflow; a result of 0
        // or less means no overlap. For a window from 1800 to 2200 over monitors 0 to 1920 and
        // 1920 to 3840, the widths are 120 and 280, and the second wins.
        int64_t w = int64_t(std::min(m.Right, rect.Right)) - std::max(m.Left, rect.Left);
        int64_t h = int64_t(std::min(m.Bottom, rect.Bottom)) - std::max(m.Top, rect.Top);
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = int32_t(i);
        }
    }
    return best;
}

T3DEngineFactory Create3DEngineHook = nullptr;

TOwned<T3DEngine> Create3DEngine() {
    return TOwned<T3DEngine>(Create3DEngineHook ? Create3DEngineHook() : nullptr);
}
