#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/sync.h"

namespace platform {
class Tray;
}

namespace agent {

class Agent;

// How often the tray's tooltip follows the agent's state.
inline constexpr base::Duration kTrayTick = std::chrono::seconds(2);

// The program icon (the .ico file carried inside the program): seven PNG
// images of 16 to 256 pixels.
std::string_view trayIcon();

// The tooltip's words for a state word: "pedido de acesso", "pronto para
// conexão", "conectando…", "sendo controlado agora", and "acesso desligado"
// for every other state.
std::string_view trayPhrase(std::string_view state);

// Runs the tray on the calling thread until the agent's quit signal, and
// returns once the tray's loop has ended. The menu offers the panel
// (opened at `panelUrl` through the agent's browser) and, on a standalone
// copy, closing the program (the quit signal); the tooltip reads
// "Lumesdale", then "Lumesdale: " and the state's phrase, looked at every
// `tick` and handed to the tray only when it changed.
// A null `tray` (a build without one), or one whose loop cannot start,
// leaves only the wait for the quit signal. A loop that ends on its own
// raises the quit signal: without the tray nothing keeps the program up.
void runUi(Agent& agent, const std::string& panelUrl, platform::Tray* tray, base::Duration tick = kTrayTick);

}  // namespace agent
