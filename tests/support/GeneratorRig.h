// An effect generator wired to two slide surfaces of one size (outgoing noise seed 1,
// incoming seed 2), its content size that size: the common setup of the generator's tests,
// fuzz target and benchmark.
#pragma once

#include "KivLib2/GdiEngine/GdiEffectGenerator.h"
#include "tests/support/EffectFixtures.h"

struct TGeneratorRig {
    TEffectGenerator Gen;
    TOwned<TGdiEffSurface> Outgoing;
    TOwned<TGdiEffSurface> Incoming;
    TGeneratorRig(int32_t w, int32_t h)
        : Outgoing(MakeEffSurface(w, h)), Incoming(MakeEffSurface(w, h)) {
        Gen.OutputSurface = MakeEffSurface(w, h);
        FillNoise(*Outgoing, 1);
        FillNoise(*Incoming, 2);
        Gen.Outgoing = Outgoing.get();
        Gen.Incoming = Incoming.get();
        Gen.ContentWidth = w;
        Gen.ContentHeight = h;
    }
};
