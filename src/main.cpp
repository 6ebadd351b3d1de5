/*
 * Passes control to app_main, with automation off unless the build defines it nonzero.
 */
#include "app/app_main.hpp"

#ifndef VELTRONA_AUTOMATION
#define VELTRONA_AUTOMATION 0
#endif

int main(int argc, char** argv) {
    return vt::app_main(argc, argv, vt::webview::embedded_page_assets(), {.automation = VELTRONA_AUTOMATION != 0});
}
