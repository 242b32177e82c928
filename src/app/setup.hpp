// The setup sequence of window mode: builds and registers AppState.
#pragma once

namespace morvane::app {

// Runs the setup steps in order. Throws Error when one of the first three steps fails (the data
// folder, the project registry, the web bridge); later steps report nothing.
void setup_app();

}  // namespace morvane::app
