// Tutorial: the guided first-use tour, a sequence of steps read from the
// resource "Tutorial.xml". While it runs, the current step floats its text
// in front of the viewer, marks the tool actions it names (flags such as
// "NoObjectMover", which keeps the object mover inert, or "TriggerButton",
// which labels that button on the controller) and ends after its duration
// or when a tool reports the step's end event.
//
// It lives in the application core, below the tools, so that the
// application can load, start and update it and the tools can ask it and
// report to it. It is inactive until Start; a start from the command line
// (`lumivox view --tutorial`) or the host goes through
// vxApplication::StartTutorial.
//
// "Tutorial.xml": root `tutorial`, one `step` element per step in order,
// with attributes `name`, `duration` (ms, 0 for no limit), `text` and
// `endevent`, and `var` children (`name`, `value` read as a pugixml bool)
// whose later entries of one name replace earlier ones.
//
// Ownership: one process-wide instance; the Core given to Init is not owned
// and must outlive every later Update (Free calls Init(nullptr) again
// through Detach).
//
// Thread safety: application thread only; nothing is locked.
#pragma once

#include <map>
#include <string>
#include <vector>

class Core;

struct TutorialStep {
    std::string name;
    // Shown in front of the viewer while the step is current; empty shows
    // nothing.
    std::string text;
    // The event that completes the step; compared byte for byte.
    std::string endEvent;
    // Milliseconds after which the step ends by itself; 0 for no limit.
    int duration = 0;
    // The actions this step marks, by name.
    std::map<std::string, bool> flags;
};

class Tutorial {
public:
    static constexpr const char* kFileName = "Tutorial.xml";

    static Tutorial& GetInstance();

    // Stores the core (not owned) and loads the steps.
    void Init(Core* core);
    // Forgets the core; Update then draws nothing.
    void Detach() { m_core = nullptr; }
    // Reads the steps from the resource `fileName` (the shipped tour unless
    // another is named); a missing file is logged and leaves the steps as
    // they were. The current step returns to 0; whether it runs does not
    // change.
    void Load(const char* fileName = kFileName);

    // Runs the tour from its first step.
    void Start();
    // Ends the tour at once.
    void Stop();
    bool IsActive() const { return m_active; }
    // The current step's flag of that name; false while inactive or when the
    // step does not name the action.
    bool IsActionBlocked(const std::string& action) const;
    // Advances when `event` is the current step's end event; passing the
    // last step ends the tour at once.
    void CompleteAction(const std::string& event);
    // Counts the frame's milliseconds (truncated), shows the current step's
    // text and ends a timed step once more than its duration has passed.
    // A tour past its last step ends here.
    void Update(float seconds);

    const std::vector<TutorialStep>& GetSteps() const { return m_steps; }
    int GetCurrentStep() const { return m_currentStep; }
    int GetElapsedMs() const { return m_elapsedMs; }

private:
    Tutorial() = default;
    void End();
    void ShowText(const std::string& text);

    std::vector<TutorialStep> m_steps;
    int m_currentStep = 0;
    bool m_active = false;
    Core* m_core = nullptr;
    int m_elapsedMs = 0;
};
