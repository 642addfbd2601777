// Text shapes from TrueType fonts: the font cache.
// Placeholder until text shapes exist.
#pragma once

void ReleaseFontCache();
