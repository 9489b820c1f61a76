/*
 * Runs a sequence of steps read from XML. Init stores the core and loads the steps, Start begins
 * at step 0, and Update, given the seconds passed, advances the step's clock and draws its text. A
 * step ends by its time limit in Update or by its end event in CompleteAction; both move the
 * shared step index on and zero the clock. Without Init no text is drawn, as ShowText needs the
 * core.
 */
#include "app/core/Tutorial.h"

#include "app/core/Core.h"

#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"

#include <pugixml.hpp>

namespace {

const glm::ivec2 kTextSize(900, 300);

} // namespace

Tutorial& Tutorial::GetInstance()
{
    static Tutorial instance;
    return instance;
}

void Tutorial::Init(Core* core)
{
    m_core = core;
    Load();
}

void Tutorial::Load(const char* fileName)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(fileName, SB::IFile::FILE_READ, SB::Location::Resources);
    // A missing file leaves the steps and position already held untouched.
    if (!file.Valid()) {
        Print(LOG_ERROR, "Missing file: %s", fileName);
        PrintLocation("sources/tutorial/tutorial", 90);
        return;
    }
    const std::string text = file.ReadAsString();
    pugi::xml_document document;
    // What was read before an error is used as it is.
    document.load_buffer(text.data(), text.size());

    m_steps.clear();
    for (const pugi::xml_node& element : document.child("tutorial").children("step")) {
        TutorialStep step;
        step.name = element.attribute("name").as_string();
        // An absent attribute reads as 0, which Update takes as no time limit.
        step.duration = element.attribute("duration").as_int();
        step.text = element.attribute("text").as_string();
        step.endEvent = element.attribute("endevent").as_string();
        for (const pugi::xml_node& var : element.children("var"))
            step.flags[var.attribute("name").as_string()] = var.attribute("value").as_bool();
        m_steps.push_back(std::move(step));
    }
    m_currentStep = 0;
}

void Tutorial::Start()
{
    m_active = true;
    m_currentStep = 0;
    m_elapsedMs = 0;
}

void Tutorial::Stop()
{
    End();
}

void Tutorial::End()
{
    m_active = false;
    m_currentStep = 0;
    m_elapsedMs = 0;
}

bool Tutorial::IsActionBlocked(const std::string& action) const
{
    if (!m_active || m_currentStep < 0 || m_currentStep >= static_cast<int>(m_steps.size()))
        return false;
    const auto& flags = m_steps[m_currentStep].flags;
    const auto found = flags.find(action);
    // Only a flag set to true blocks; an action the step does not list is allowed.
    return found != flags.end() && found->second;
}

void Tutorial::CompleteAction(const std::string& event)
{
    if (!m_active || m_currentStep >= static_cast<int>(m_steps.size()))
        return;
    if (event == m_steps[m_currentStep].endEvent) {
        m_elapsedMs = 0;
        ++m_currentStep;
    }
    // Completing the last step ends the tutorial here, without waiting for Update.
    if (m_currentStep == static_cast<int>(m_steps.size()))
        End();
}

void Tutorial::Update(float seconds)
{
    if (!m_active)
        return;
    m_elapsedMs += static_cast<int>(seconds * 1000.0f);
    // Reached when the last step timed out in the previous call, or when no steps were loaded.
    if (m_currentStep >= static_cast<int>(m_steps.size())) {
        End();
        return;
    }
    const TutorialStep& step = m_steps[m_currentStep];
    if (!step.text.empty())
        ShowText(step.text);
    // With a duration of 5000 the step still holds at 5000 ms and gives way at 5001.
    if (step.duration != 0 && m_elapsedMs > step.duration) {
        ++m_currentStep;
        m_elapsedMs = 0;
    }
}

void Tutorial::ShowText(const std::string& text)
{
    // Labels are rendered by the text engine: without fonts (no window)
    // there is nothing to show.
    if (!m_core || !m_core->GetLabelTextureFactory() || !TextEngine::GetInstance().IsInitialised())
        return;
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (!world || !renderer)
        return;
    auto texture = m_core->GetLabelTextureFactory()->GetTexture(text, glm::vec4(255.0f),
                                                                glm::vec4(0.4f, 0.4f, 0.4f, 0.1f), 3, kTextSize, true);
    // Column 2 is the tracking matrix's z axis; subtracting it puts the text along -z from the
    // head.
    const glm::vec3 place = world->GetWorldHeadPosition() - glm::vec3(world->GetWorldTrackingMatrix()[2]);
    renderer->AddVertex(place, 0.0012f, glm::ivec3(255));
    // The rectangle comes to (900, 300, 450, 150).
    renderer->SetBillboardTexture(texture, glm::ivec4(kTextSize, kTextSize / 2));
    renderer->CommitBillboards();
}
