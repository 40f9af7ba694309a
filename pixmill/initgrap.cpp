// Starting the graphics screen: the built-in EGA/VGA driver, the detected
// adapter and mode, no driver path.
#include "pixmill/window.h"
#include "platform/raster.h"

namespace pixmill {

void INITGRAPH() {
    namespace bgi = plat::bgi;
    bgi::registerbgidriver();
    int driver = bgi::DETECT, mode = 0;
    bgi::detectgraph(&driver, &mode);
    bgi::initgraph(&driver, &mode, "");
}

}  // namespace pixmill
