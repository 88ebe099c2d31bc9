// Tone curves: control points in a 256 x 256 square turned into a 256-entry lookup table by
// a Catmull-Rom spline, read from curve streams, and the ten built-in contour presets that
// shape drop shadows. Platform-neutral; a curve is used by one thread at a time.
#pragma once

#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixStreams.h"

#include <array>
#include <cstdint>
#include <vector>

struct TCurvePoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TCurvePoint&) const = default;
};

class TCurvesData : public TCommonObject {
public:
    static constexpr int32_t PresetCount = 10;

    // A reset curve with preset index 0.
    TCurvesData();

    // First point (0, 0), last (255, 255), no inner points, the identity table.
    void Reset();
    // Reads the points of a curve stream (a 16-bit big-endian count 2..255, then that many
    // big-endian x, y pairs, each in 0..255) and builds the table. Any failure, a short read
    // included, resets the curve and answers false; never raises.
    bool LoadFromStream(TStream& stream);
    // 0..9 read that preset's name and points; any other index stores -1, clears the name
    // and resets the curve, so that a bad index gives the identity.
    void SelectPreset(int32_t index);
    // Rebuilds the table from the points, starting from the identity.
    void BuildTable();

    uint8_t Value(uint8_t x) const { return m_table[x]; }
    const std::array<uint8_t, 256>& Table() const { return m_table; }
    const AnsiString& Name() const { return m_name; }
    int32_t PresetIndex() const { return m_presetIndex; }
    TCurvePoint First() const { return m_first; }
    TCurvePoint Last() const { return m_last; }
    const std::vector<TCurvePoint>& InnerPoints() const { return m_inner; }

    // The curve stream of a preset (name, then points); empty outside 0..9.
    static std::vector<uint8_t> PresetStream(int32_t index);
    // The points part of a curve stream for the given points, first to last.
    static std::vector<uint8_t> PointsStream(const std::vector<TCurvePoint>& points);

private:
    bool ReadPoints(TStream& stream);

    AnsiString m_name;
    int32_t m_presetIndex = 0;
    bool m_flag = false;
    TCurvePoint m_first;
    TCurvePoint m_last;
    std::array<uint8_t, 256> m_table{};
    std::vector<TCurvePoint> m_inner;
};
