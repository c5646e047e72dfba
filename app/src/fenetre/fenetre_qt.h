#pragma once
// The desktop shell: the main window and, on the interface's request, the
// customer display and the kitchen display, all showing the loopback channel.
#include <functional>
#include <string>

namespace kivano {

struct ConfigurationFenetres {
  std::string adresseCanal;  // "http://127.0.0.1:PORT"
  std::string jeton;         // added to every request to the channel, never put in a URL
};

// Runs the Qt event loop until the main window closes. `surPret` receives a
// function that brings the main window to the front (for a second launch).
int executerFenetres(int argc, char** argv, const ConfigurationFenetres& config,
                     const std::function<void(std::function<void()> montrer)>& surPret);

}  // namespace kivano
