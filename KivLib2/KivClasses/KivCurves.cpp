/*
 * Turns the control points of a tone curve into a 256-entry table. LoadFromStream resets the
 * curve, reads the points and builds the table from them. A preset takes the same way:
 * SelectPreset has PresetStream write it out as bytes, reads the name back and hands the rest to
 * LoadFromStream. The table does not follow the points by itself, so BuildTable must run after
 * they change.
 */
#include "KivLib2/KivClasses/KivCurves.h"

#include <cmath>
#include <string_view>

namespace {

// Points go from first to last, at least two of them and all within 0..255; LoadFromStream would
// refuse a preset that broke this.
struct TPreset {
    const char* Name;
    std::vector<TCurvePoint> Points;
};

const TPreset& Preset(int32_t index) {
    static const TPreset presets[TCurvesData::PresetCount] = {
        {"Linear", {{0, 0}, {255, 255}}},
        {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
        {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
        {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
        {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
        {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
        {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
        {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
        {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
        {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
    };
    return presets[index];
}

// The longest curve name a stream may give; a longer length is a corrupt stream.
constexpr int32_t MaxCurveNameLength = 999999;

bool ReadBigEndianWord(TStream& stream, int32_t& value) {
    uint8_t bytes[2];
    if (stream.ReadData(bytes, 2) != 2)
        return false;
    value = (bytes[0] << 8) | bytes[1];
    return true;
}

// The words are unsigned, so only the upper bound needs a check. It keeps X usable as a table
// index. A failure may leave the point half written.
bool ReadPoint(TStream& stream, TCurvePoint& point) {
    return ReadBigEndianWord(stream, point.X) && ReadBigEndianWord(stream, point.Y) &&
           point.X <= 255 && point.Y <= 255;
}

void PutBigEndianWord(std::vector<uint8_t>& out, int32_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// The spline can overshoot its points, and converting a double outside 0..255 to uint8_t would be
// undefined, hence the clamp first. In the default rounding mode halves go to the even number, so
// 2.5 gives 2.
uint8_t RoundClamped(double v) {
    double r = std::nearbyint(v);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

} // namespace

TCurvesData::TCurvesData() {
    Reset();
}

void TCurvesData::Reset() {
    m_first = {0, 0};
    m_last = {255, 255};
    m_inner.clear();
    for (int32_t i = 0; i < 256; ++i)
        m_table[size_t(i)] = uint8_t(i);
    m_flag = false;
}

// The count includes both end points, so 5 means three inner ones. Inner points are appended, so
// the caller must have reset the curve.
bool TCurvesData::ReadPoints(TStream& stream) {
    int32_t count = 0;
    if (!ReadBigEndianWord(stream, count) || count < 2 || count > 255)
        return false;
    if (!ReadPoint(stream, m_first))
        return false;
    for (int32_t i = 0; i < count - 2; ++i) {
        TCurvePoint p;
        if (!ReadPoint(stream, p))
            return false;
        m_inner.push_back(p);
    }
    return ReadPoint(stream, m_last);
}

bool TCurvesData::LoadFromStream(TStream& stream) {
    Reset();
    if (!ReadPoints(stream)) {
        // A failed read may already have stored some points; this second reset drops them.
        Reset();
        return false;
    }
    BuildTable();
    return true;
}

void TCurvesData::SelectPreset(int32_t index) {
    m_presetIndex = index;
    if (index < 0 || index >= PresetCount) {
        m_presetIndex = -1;
        m_name.clear();
        Reset();
        return;
    }
    std::vector<uint8_t> bytes = PresetStream(index);
    TMemoryStream stream;
    stream.WriteData(bytes.data(), int32_t(bytes.size()));
    stream.SetPosition(0);
    int32_t length = stream.ReadInt32();
    if (length >= 0 && length <= MaxCurveNameLength) {
        m_name.resize(size_t(length));
        stream.ReadData(m_name.data(), length);
    }
    // The length and name have been read, so the stream now stands at the point count.
    LoadFromStream(stream);
}

void TCurvesData::BuildTable() {
    for (int32_t i = 0; i < 256; ++i)
        m_table[size_t(i)] = uint8_t(i);
    std::vector<TCurvePoint> p;
    p.reserve(m_inner.size() + 2);
    p.push_back(m_first);
    // Of neighbouring points with the same X only the first is kept: after (0, 0), the points (0,
    // 50), (10, 20), (10, 90) leave just (10, 20). The last point is added regardless.
    for (const TCurvePoint& q : m_inner)
        if (q.X != p.back().X)
            p.push_back(q);
    p.push_back(m_last);
    const int32_t n = int32_t(p.size());
    constexpr double basis[4][4] = {
        {-0.5, 1.5, -1.5, 0.5}, {1, -2.5, 2, -0.5}, {-0.5, 0, 0.5, 0}, {0, 1, 0, 0}};
    constexpr double d = 0.001, d2 = d * d, d3 = d2 * d;
    for (int32_t j = 0; j + 1 < n; ++j) {
        // At either end the missing neighbour is replaced by the end point itself; two points give
        // p0, p0, p1, p1.
        const TCurvePoint* c[4] = {&p[size_t(j > 0 ? j - 1 : 0)], &p[size_t(j)], &p[size_t(j + 1)],
                                   &p[size_t(j + 2 < n ? j + 2 : n - 1)]};
        // Forward differences of x(t) and y(t) over 1000 steps of 0.001.
        double f[2][4];
        for (int32_t axis = 0; axis < 2; ++axis) {
            double k[4];
            for (int32_t r = 0; r < 4; ++r) {
                k[r] = 0;
                for (int32_t i = 0; i < 4; ++i)
                    k[r] += basis[r][i] * (axis == 0 ? c[i]->X : c[i]->Y);
            }
            // With x(t) = k0 t^3 + k1 t^2 + k2 t + k3, these are the value at t = 0 and its first,
            // second and constant third differences. For "Linear" k is -255, 382.5, 127.5, 0,
            // which reaches 255 at t = 1.
            f[axis][0] = k[3];
            f[axis][1] = d3 * k[0] + d2 * k[1] + d * k[2];
            f[axis][2] = 6 * d3 * k[0] + 2 * d2 * k[1];
            f[axis][3] = 6 * d3 * k[0];
        }
        uint8_t px = RoundClamped(f[0][0]), py = RoundClamped(f[1][0]);
        m_table[px] = py;
        for (int32_t step = 0; step < 1000; ++step) {
            for (auto& g : f) {
                // The order matters: each term must add the next one's value from before this
                // step.
                g[0] += g[1];
                g[1] += g[2];
                g[2] += g[3];
            }
            uint8_t x = RoundClamped(f[0][0]), y = RoundClamped(f[1][0]);
            // Where several heights round to the same column, the latest one wins.
            if (x != px || y != py) {
                m_table[x] = y;
                px = x;
                py = y;
            }
        }
    }
    // Outside the end points the table is flat, replacing any overshoot there: "Cove - Deep"
    // starts at (1, 63), so entry 0 becomes 63.
    for (int32_t x = 0; x < m_first.X; ++x)
        m_table[size_t(x)] = uint8_t(m_first.Y);
    for (int32_t x = m_last.X; x < 256; ++x)
        m_table[size_t(x)] = uint8_t(m_last.Y);
    // Written last so that control points are met exactly; on a shared X the later point wins.
    for (const TCurvePoint& q : p)
        m_table[size_t(q.X)] = uint8_t(q.Y);
}

std::vector<uint8_t> TCurvesData::PointsStream(const std::vector<TCurvePoint>& points) {
    std::vector<uint8_t> out;
    PutBigEndianWord(out, int32_t(points.size()));
    for (const TCurvePoint& q : points) {
        PutBigEndianWord(out, q.X);
        PutBigEndianWord(out, q.Y);
    }
    return out;
}

std::vector<uint8_t> TCurvesData::PresetStream(int32_t index) {
    if (index < 0 || index >= PresetCount)
        return {};
    const TPreset& preset = Preset(index);
    const std::string_view name = preset.Name;
    std::vector<uint8_t> points = PointsStream(preset.Points);
    std::vector<uint8_t> out;
    out.reserve(4 + name.size() + points.size());
    // The name length goes low byte first, to match ReadInt32, unlike the big-endian points:
    // "Linear" gives 6, 0, 0, 0.
    for (int32_t shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(name.size() >> shift));
    for (char c : name)
        out.push_back(uint8_t(c));
    for (uint8_t b : points)
        out.push_back(b);
    return out;
}
