// ScriptedInput: scripted desktop input, read from a script of one step a
// line and played into a running application before the frames the steps
// name. A line is "FRAME KIND ARGUMENTS" (FRAME from 0; empty lines and
// lines starting with '#' are skipped):
//   key-press KEY, key-release KEY          a key by its name (KeyNames:
//                                           "N", "Control", "Space",
//                                           "Escape", ...; letter case does
//                                           not count) or by the
//                                           application's code (N is 27)
//   click X Y, press X Y, move X Y, release X Y
//                                           the pointer at window pixel (X, Y)
//                                           and the left button
//   right-press X Y, right-release X Y      the pointer at (X, Y) and the
//                                           right button (a drag turns the
//                                           project)
//   click-element NAME                      a click on the centre of that
//                                           element of the open menu (the
//                                           name is the rest of the line)
//   press-element NAME FX FY (likewise move-element, release-element)
//                                           FX, FY the fractions of the
//                                           element's rectangle from its top
//                                           left
//   click-selector NAME                     a click on that element of the VR
//                                           selector's panel; prints the
//                                           selector's state
//   print-label NAME                        prints "Label NAME: TEXT"
//   print-menus                             prints "Before frame FRAME: menus
//                                           STACK; opened NAME"
//   print-opacity-anchors                   prints "Opacity anchors: N
//                                           (POSITION, OPACITY) ..."
//   print-placement                         prints "Placement: project M;
//                                           shared M", the current project's
//                                           transform and the world state's
//                                           project transformation
//   slide N                                 shows slide N of the active
//                                           slides (the supplemental file
//                                           manager's SetSlideIndex)
//   print-screen                            prints "Screen: on|dark WxH centre
//                                           R G B", the room screen's state,
//                                           picture size and middle pixel
//   tap-panel N                             a tap on the Nth panel of the
//                                           image arc on show (its handle
//                                           released with the tapped flag)
//   print-panels                            prints "Panels: NAME[*] ...", the
//                                           panels on show, * highlighted
//   drone on, drone off                     the host's switch of the studio
//                                           camera (on: enabled with the next
//                                           frame unless a video is captured;
//                                           off: at once)
//   teleprompter NAME TEXT                  what a host does: creates the
//                                           script NAME (the rest of the line
//                                           its text), shows it and turns the
//                                           teleprompter on
//   print-teleprompter                      prints "Teleprompter: "NAME" WxH
//                                           top N bottom M", the rows of the
//                                           top and bottom quarter of its
//                                           framebuffer that hold light pixels
//   print-avatars                           prints "Avatars: SLOT STATE ...",
//                                           how each other user of the
//                                           session is drawn: model, or the
//                                           figure while downloading,
//                                           loading, or with none ("figure")
//   wait-avatars                            holds the steps after it until
//                                           every other user of the session
//                                           is drawn with a model (and there
//                                           is one); then prints as
//                                           print-avatars
//   print-strokes                           prints "Strokes: SLOT:N,N ...",
//                                           the user lists of the drawing
//                                           manager that hold strokes, with
//                                           each stroke's node count
//   wait-strokes N [NODES]                  holds the steps after it until
//                                           the lists hold N strokes in all
//                                           (and at least NODES nodes); then
//                                           prints as print-strokes
//   shot FILE                               prints the state (ReportState)
//                                           and writes an off-screen picture
//                                           (with the studio camera's state
//                                           once it has been on;
//                                           shots are taken in the frame, at
//                                           its capture pass)
//   window-shot FILE                        reads the window back into a
//                                           PNG file (with shots in the
//                                           frame, once the frame is drawn
//                                           and before its buffers are
//                                           swapped; else the host draws a
//                                           frame first)
//   capture-key-frames NAME                 makes a key-frame movie as the
//                                           key-frame tool does: a video
//                                           receiver of the shipped
//                                           "videoCaptureResolution" (16:9)
//                                           ending with the key frames,
//                                           written to NAME.mp4 in the videos
//                                           folder; prints "Key-frame movie
//                                           to PATH (WxH, END ms)"
//   auto-count                              starts an automatic count of the
//                                           current volume project, as the
//                                           counting tool's button does;
//                                           prints "Automatic count started"
// The two shots wait until an opened project's view has loaded; the steps
// after them wait with them.
//
// What a step prints and warns of, and the pictures, go through a Host the
// caller gives: the command-line host writes them to its results, its
// standard error and its files; a test can record them.
//
// Thread safety: application thread only (the steps drive the application).
#pragma once

#include "foundation/Status.h"

#include <glm/vec2.hpp>

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

class vxApplication;

class ScriptedInput {
public:
    // One step of a script.
    struct Step {
        int frame = 0;
        std::string kind;
        // The element's or the file's name.
        std::string argument;
        // Window pixels, or fractions of an element's rectangle.
        float x = 0.0f;
        float y = 0.0f;
        int key = 0;
        // The rest of the line, for steps that take a text.
        std::string text;
    };

    // What the steps need of the program playing them.
    class Host {
    public:
        virtual ~Host() = default;
        // One line of results, without its line end.
        virtual void Print(const std::string& line) = 0;
        // A step before `frame` could not do its job; the script goes on.
        virtual void Warn(int frame, const std::string& message) = 0;
        // Writes the window's back buffer, as it would be shown, as a PNG
        // file; false when it could not. With shots in the frame it is called
        // by PlayAfterFrame, with the frame drawn and not yet swapped;
        // otherwise the host draws one frame first.
        virtual bool WriteWindowShot(const std::string& path) = 0;
        // The size of a "shot" step's off-screen picture.
        virtual glm::ivec2 ShotSize() const = 0;
        // Writes an off-screen picture of ShotSize() to `path`; empty, or
        // what went wrong.
        virtual std::string WriteShot(const std::string& path) = 0;
    };

    // The application's code of a key named as a script names it (KeyNames,
    // the aliases LeftShift, LeftControl, Ctrl and Esc, any letter case) or
    // of a code written as a number; -1 for a name no key has.
    static int KeyCode(const std::string& key);
    // The keys' names, in code order from 3 (W) to 64 (Keypad9).
    static std::vector<std::string> KeyNames();
    // Every kind of step a script may hold.
    static std::vector<std::string> StepKinds();

    // Reads the script at `path` (UTF-8); on failure the steps are those of
    // before and the status names the file (and the line).
    SB::Status Read(const std::string& path);
    // Reads a script from `text`; `name` stands for it in messages.
    SB::Status Parse(std::istream& text, const std::string& name);

    // The steps in frame order (steps of one frame in the script's order).
    const std::vector<Step>& GetSteps() const { return m_steps; }
    // Whether every step has been played.
    bool Finished() const { return m_next == m_steps.size(); }

    // Plays the steps due before frame `frame`, in order, up to a shot that
    // must wait for the opened view to load, or a wait whose condition does
    // not hold yet.
    void PlayBefore(int frame, vxApplication& app, Host& host);
    // With shots in the frame, PlayBefore stops at a due "shot" step and
    // PlayInFrame, called by the application's capture pass of that frame,
    // plays it (and the shots right after it): between two frames the
    // renderers hold nothing of what a frame commits (strokes, panels,
    // labels), so a picture taken there would miss them. Off by default:
    // every step plays in PlayBefore.
    void SetShotsInFrame(bool inFrame) { m_shotsInFrame = inFrame; }
    void PlayInFrame(vxApplication& app, Host& host);
    // Likewise PlayBefore stops at a due "window-shot" step, and
    // PlayAfterFrame, called once that frame is drawn and before its
    // buffers are swapped, plays it (and the window shots right after it):
    // the window's back buffer then holds what the frame shows.
    void PlayAfterFrame(vxApplication& app, Host& host);
    // Plays one step now.
    static void PlayStep(const Step& step, vxApplication& app, Host& host);

    // Whether the main project has every block of its view; of a movie
    // that plays, whether a time point has had every block of its view.
    static bool ViewLoaded(vxApplication& app);
    // The menu stack, bottom first, by the states' class names.
    static std::string MenuStack(vxApplication& app);
    // Prints the menu stack ("Menus:"), the current project ("Opened:") and
    // its render's sliders ("Sliders:").
    static void ReportState(vxApplication& app, Host& host);

private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    // The frame of the last PlayBefore.
    int m_frame = 0;
    bool m_shotsInFrame = false;
};
