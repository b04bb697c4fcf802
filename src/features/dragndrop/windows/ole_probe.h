// The drag probe: a thread that owns a tiny, almost transparent window with a drop target, which
// the drag worker places under the cursor while another program drags, so that the drag enters
// it and the target reads the dragged file list. The target never accepts anything.
//
// The thread reports its start (the window and its thread id, or the error that ended the start)
// and then runs its message loop until `PROBE_MSG_QUIT` or a quit message reaches it. Only posted
// messages cross to it from other threads.
//
//   auto [reports_tx, reports] = tw::make_unbounded_channel<ProbeReport>();
//   auto [start_tx, start] = tw::make_unbounded_channel<ProbeStartReport>();
//   std::thread t([&] {
//     windows_dragndrop_probe_thread_main(desktop, std::move(reports_tx), std::move(start_tx));
//   });
//   ProbeStarted probe = start.receive()->value();
//   desktop.messages().post_message(probe.window, PROBE_MSG_SHOW_AT, x, y);
#pragma once

#include <atomic>
#include <cstdint>

#include "features/dragndrop/probe_report.h"
#include "platform/dragdrop/desktop.h"
#include "platform/msgloop/msgloop.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::dragndrop::windows {

inline constexpr std::uint32_t PROBE_MSG_SHOW_AT = 0x8041;  // wParam x, lParam y
inline constexpr std::uint32_t PROBE_MSG_HIDE = 0x8042;
inline constexpr std::uint32_t PROBE_MSG_QUIT = 0x8043;

inline constexpr char kProbeThreadName[] = "tarnwhistle-windows-drag-probe";
inline constexpr char kProbeWindowClass[] = "TarnwhistleDragProbe";
inline constexpr std::int32_t kProbeSize = 64;

inline constexpr char kProbeOleInitializeError[] = "windows-dragndrop-probe-ole-initialize";
inline constexpr char kProbeRegisterClassError[] = "windows-dragndrop-probe-register-window-class";
inline constexpr char kProbeCreateWindowError[] = "windows-dragndrop-probe-create-window";
inline constexpr char kProbeRegisterDropTargetError[] =
    "windows-dragndrop-probe-register-drop-target";

struct ProbeStarted {
  platform::msgloop::WindowId window = 0;
  std::uint32_t thread_id = 0;
};
using ProbeStartReport = Result<ProbeStarted>;

// The probe window's drop target. Reference-counted, starting at 1; the last release drops the
// report sender, which is one of the two things the drag worker waits for before it ends.
class ProbeDropTarget final : public platform::dragdrop::DropTarget {
 public:
  ProbeDropTarget(const platform::dragdrop::Desktop& desktop, Sender<ProbeReport> reports)
      : desktop_(desktop), reports_(std::move(reports)) {}

  std::uint32_t add_ref() override;
  std::uint32_t release() override;
  // Reads the file list once per entry: `Files` with the non-empty names in order and the Alt
  // state of that moment, else `Empty`.
  std::uint32_t drag_enter(const platform::dragdrop::DataObject* data,
                           platform::dragdrop::Point at) override;
  std::uint32_t drag_over(platform::dragdrop::Point at) override;
  void drag_leave() override;
  // Accepts nothing and reports nothing.
  std::uint32_t drop(const platform::dragdrop::DataObject* data,
                     platform::dragdrop::Point at) override;

 private:
  ~ProbeDropTarget() override = default;

  const platform::dragdrop::Desktop& desktop_;
  Sender<ProbeReport> reports_;
  std::atomic<std::uint32_t> references_{1};
};

// The body of the probe thread. The window class is registered once per message system (this
// program's windows) however often the probe starts.
void windows_dragndrop_probe_thread_main(platform::dragdrop::Desktop& desktop,
                                         Sender<ProbeReport> reports,
                                         Sender<ProbeStartReport> start_report);

// The probe window's procedure: places (topmost, 64 by 64, without activating), hides, or ends
// the thread's loop; every message is answered with 0.
std::intptr_t windows_dragndrop_probe_wnd_proc(platform::msgloop::MessageSystem& messages,
                                               platform::msgloop::WindowId window,
                                               const platform::msgloop::Message& message);

}  // namespace tw::features::dragndrop::windows
