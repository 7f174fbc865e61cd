# Sourced by the scripts that show the program on a virtual screen.
# start_virtual_screen LOG: starts Xvfb on a free display, its output to LOG,
# sets xvfb to its process and DISPLAY to it, and returns once it answers;
# Qt then draws there, not offscreen.
start_virtual_screen() {
  local display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$1" 2>&1 &
  xvfb=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.2
  done
  unset QT_QPA_PLATFORM
}
