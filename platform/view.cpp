#include "platform/raster.h"

namespace plat::bgi {

// The live view of the raster in a terminal; nothing is drawn yet.
void refresh_view(bool) {}
void leave_view() {}

}  // namespace plat::bgi
