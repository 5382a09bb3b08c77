#pragma once
// What assistive technology (screen readers, voice control) learns about the owner-drawn
// controls: the rounded button is a push button, disabled while its owner has it disabled (it
// looks the same either way), and can be pressed; the meter is a progress bar, busy while it
// sweeps; the logos and the About window's links are links that can be pressed; the status line
// is a status bar whose changes are announced, and so is the results window's readout; each figure
// of the results window is a graphic named by its title. UI thread only.

namespace orv::app {

// Installs the accessibility factory for the program's own controls; once per process, later
// calls do nothing.
void install_accessibility();

}  // namespace orv::app
