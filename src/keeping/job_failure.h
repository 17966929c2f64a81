#pragma once
// How an edit job failed, as the window shows it and the edit history records it.

namespace tessaweave {

enum class JobFailure {
  timeout,        // "⏱️\nTimeout"
  no_connection,  // "🔌\nNo Connection"
  other,          // "❌\nError"
};

}  // namespace tessaweave
