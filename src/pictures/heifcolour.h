#pragma once

#include <QByteArray>

namespace vindrel {

class InputFile;

// The colour space a HEIF file's primary picture names by an nclx box
// (colour primaries and transfer characteristics, as libheif reads them)
// when it carries no ICC profile, made into an ICC profile libvips converts
// from like an embedded one. Empty when the picture has a profile of its
// own, names no colour space, or names sRGB's (BT.709 primaries with the sRGB
// transfer or an unspecified one): the sRGB libvips assumes then is right.
//
// libheif itself applies the box's matrix and range when it decodes. The
// transfers of the BT.709 family (BT.709, BT.601, SMPTE 240M, BT.2020) are
// taken as displays show them, as sRGB; gamma 2.2, gamma 2.8 and linear
// light as they are named. HDR transfers (PQ, HLG) are taken as sRGB too:
// their primaries are converted, their levels are not tone-mapped.
QByteArray heifNclxProfile(const InputFile &file);

} // namespace vindrel
