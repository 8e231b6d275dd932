#include "config/runtime_capabilities.hpp"

namespace velquor::config {

// "linux" is among the platforms: this build runs there, and the folders
// need the same protection as on the other desktops.
const std::string_view kAiEngineCapability = R"({
  "identifier": "ai-engine",
  "description": "Windows, macOS and Linux: the offline AI engine's files (the model, and the llama-server the app runs) belong to the app, not the webview. Denies the webview's fs access to them, on top of the app-data access that `default` grants. Added at run time from the core's start-up code, so the shell's static configuration file stays untouched.",
  "windows": [
    "main"
  ],
  "permissions": [
    {
      "identifier": "fs:scope",
      "deny": [
        {
          "path": "$APPDATA/ai"
        },
        {
          "path": "$APPDATA/ai/**"
        }
      ]
    }
  ],
  "platforms": [
    "macOS",
    "windows",
    "linux"
  ]
}
)";

// The folder's name occurs in both deny paths, and the two must change together, or either the
// folder or its contents would lose its entry.
const std::string_view kPlacementOfflineCapability = R"({
  "identifier": "placement-offline",
  "description": "Windows, macOS and Linux: each student's offline placement data, encrypted at rest, belongs to the app's own commands. The webview's file access never reaches it.",
  "windows": [
    "main"
  ],
  "permissions": [
    {
      "identifier": "fs:scope",
      "deny": [
        {
          "path": "$APPDATA/placement_offline"
        },
        {
          "path": "$APPDATA/placement_offline/**"
        }
      ]
    }
  ],
  "platforms": [
    "macOS",
    "windows",
    "linux"
  ]
}
)";

}  // namespace velquor::config
