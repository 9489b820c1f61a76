// The rendering modes ("renders") of one volume project: their options,
// the rules between options, the compiled option combinations ("variants"),
// their sliders, and the project's palettes and transfer function.
//
// The scheme file ("shaders/RenderSchemes.xml") is read once at start-up by
// the static OpenSchemeFile into four class-wide tables (renders, palette
// textures, built-in palette numbers, user colour-map rasters). Every
// RenderSchemes object copies those tables when it is constructed and from
// then on works on its own copies.
//
// A render's variants are generated when the scheme file is read (and by
// Reload): one GLSL program per combination of options that the rules allow,
// whose fragment shader file name is chosen by the combination. Switching an
// option at run time only moves to another variant of the list. A variant's
// program is compiled and linked when it is first needed (made active,
// drawn, or asked for): the shipped file names hundreds of combinations and
// a process uses a handful, so reading the file stays cheap. A program that
// fails is reported then, once, and draws nothing.
//
// Ownership: a project owns its RenderSchemes by value; a RenderSchemes owns
// its renders by value. Copies of a variant share its program record
// (SB::Shader); programs are never deleted here (the GL context owns them
// until the process ends). Copies of a RenderSchemes share the palette
// render target. The class-wide tables live until process exit, except the
// palette textures, which Free releases.
//
// Thread safety: none; application thread only. Construction,
// ActivateRender/ActivateVariant, EnableOption, GetShader, Apply and
// Variant::Program may build a program and need the GL context current, as
// does reading the scheme file (palette textures).
#pragma once

#include "foundation/Raster.h"
#include "volumerender/RenderSliders.h"
#include "volumerender/TransferFunction.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Json {
class Value;
}

namespace pugi {
class xml_node;
}

namespace ProjectIO {
class Project;
}

namespace SB {
class FBO;
class Shader;
class Texture;
} // namespace SB

class IVolumeRenderCore;

class RenderSchemes {
public:
    class Render {
    public:
        // The slider records (see RenderSliders.h).
        using FloatParameter = FloatSliderParameter;
        using Vec2Parameter = Vec2SliderParameter;
        using Vec3Parameter = Vec3SliderParameter;
        using Vec4Parameter = Vec4SliderParameter;

        // A switchable part of the shader. Only `name` (the identity) and
        // `defines` (the word added to the fragment file name) matter here;
        // the rest is carried for the menus.
        struct Option {
            std::string name;
            std::string text;
            std::string icon;
            std::string defines;
            std::string hideif;
            std::string addDivider;
        };

        // With the option named `condition` on, every option of `activated`
        // must be on and none of `deactivated` may be.
        struct Rule {
            std::string condition;
            std::vector<std::string> activated;
            std::vector<std::string> deactivated;
        };

        // One compiled combination of options. Two variants are equal when
        // their option-name sets are equal.
        struct Variant {
            // Exactly the options that are on, keyed by name.
            std::map<std::string, Option> options;
            // The program record; never null. Copies share it, and with it
            // the build. It holds no GL program until Program() builds it.
            std::shared_ptr<SB::Shader> shader;
            // The resource files the program is built from.
            std::string vertexPath;
            std::string fragmentPath;
            // The render's name, which labels the program's reports.
            std::string label;

            Variant();
            // The program, compiled and linked from the files on the first
            // call (GL context current). A program whose files are missing
            // or that does not link is reported on that call, kept, never
            // rebuilt, and draws nothing (Apply skips it).
            SB::Shader& Program() const;
            // Whether Program() has built the program (linked or not).
            bool IsBuilt() const;
            bool operator==(const Variant& other) const;
            bool operator!=(const Variant& other) const { return !(*this == other); }
            // Whether the option-name set equals `names`.
            bool HasOptionNames(const std::set<std::string>& names) const;
            std::set<std::string> GetOptionNames() const;
        };

        // Empty render: no name, no lists, saved slider values (0, 0, 0, 0).
        Render();
        // A render as the scheme file makes it: saved slider values
        // (-19, -19, -19, -19).
        Render(const std::string& name, const std::string& fragmentShader, const std::string& vertexShader,
               const std::string& defaultDefines);

        // Moves to the variant with `name` switched on or off; with
        // `applyRules`, a rule of the option may first switch others off.
        // Only the variant it ends on is activated (and built).
        void EnableOption(const std::string& name, bool on, bool applyRules);
        bool IsOptionEnabled(const std::string& name) const;
        int GetActiveVariant() const { return m_activeVariant; }
        // Indices outside the variant list are refused with a warning.
        void SetActiveVariant(int index);
        // Recomputes which parameters the active program uses (`status`),
        // building the program if it is not yet. Neither makes the program
        // current nor uploads anything.
        void ActivateVariant();
        void SetParametersStatusIfName(const char* uniform, unsigned glType);
        void ResetParametersStatus();
        // The active variant's program, built on the first call; null when
        // the render has no variant.
        SB::Shader* GetShader();
        std::vector<Option>& GetOptions() { return m_options; }
        const std::vector<Option>& GetOptions() const { return m_options; }
        const std::map<std::string, Rule>& GetRules() const { return m_rules; }
        const std::vector<Variant>& GetVariants() const { return m_variants; }
        const std::string& GetName() const { return m_name; }
        const std::string& GetFragmentShader() const { return m_fragmentShader; }
        const std::string& GetVertexShader() const { return m_vertexShader; }
        const std::string& GetDefaultDefines() const { return m_defaultDefines; }
        // Regenerates every variant from the render's own options followed
        // by `globalOptions`; the active index is kept. No program is built.
        void Reload(const std::vector<Option>& globalOptions);
        // Replaces options and rules; the variants are not regenerated.
        void SetOptionsAndRules(const std::vector<Option>& options, const std::map<std::string, Rule>& rules);

        // --- Sliders (forwarded to RenderSliders) ---
        // Parses a "parameter" element onto its list; false for an unknown type.
        bool AddParameter(const pugi::xml_node& element) { return m_sliders.AddParameter(element); }
        FloatParameter* FindFloatParameter(const std::string& name) { return m_sliders.FindFloatParameter(name); }
        Vec2Parameter* FindVec2Parameter(const std::string& name) { return m_sliders.FindVec2Parameter(name); }
        Vec3Parameter* FindVec3Parameter(const std::string& name) { return m_sliders.FindVec3Parameter(name); }
        Vec4Parameter* FindVec4Parameter(const std::string& name) { return m_sliders.FindVec4Parameter(name); }
        std::vector<FloatParameter>* GetFloatVect() { return m_sliders.GetFloatVect(); }
        std::vector<Vec2Parameter>* GetVect2() { return m_sliders.GetVect2(); }
        std::vector<Vec3Parameter>* GetVect3() { return m_sliders.GetVect3(); }
        std::vector<Vec4Parameter>* GetVect4() { return m_sliders.GetVect4(); }
        const std::vector<FloatParameter>& GetFloatVect() const { return m_sliders.GetFloatVect(); }
        const std::vector<Vec2Parameter>& GetVect2() const { return m_sliders.GetVect2(); }
        const std::vector<Vec3Parameter>& GetVect3() const { return m_sliders.GetVect3(); }
        const std::vector<Vec4Parameter>& GetVect4() const { return m_sliders.GetVect4(); }
        RenderSliders& GetSliders() { return m_sliders; }
        const RenderSliders& GetSliders() const { return m_sliders; }
        // Makes the active program current (building it on first use) and
        // uploads every parameter the program has; nothing without a variant
        // or with an unlinked program.
        void Apply() const;
        glm::vec4 GetSliderValues() const { return m_sliders.GetSliderValues(); }
        void SetSliderValue(int index, float value) { m_sliders.SetSliderValue(index, value); }
        void SaveSliderValue(int channel) { m_sliders.SaveSliderValue(channel, IsOptionEnabled("COLORRGB")); }
        // Switches the channel dark (off) or back to its saved value (on),
        // shares the slider document with the session (unless a narration
        // plays back) and recomputes the current project's histogram and
        // colocalisation. A channel outside 0 to 3 changes nothing.
        void ToggleIntensityByChannel(int channel, bool on, IVolumeRenderCore* core);
        glm::vec2 GetNativeThreshold(int channel, bool perChannel) const
        {
            return m_sliders.GetNativeThreshold(channel, perChannel);
        }
        std::pair<glm::vec4, glm::vec4> GetNativeThresholds(int channelCount) const
        {
            return m_sliders.GetNativeThresholds(channelCount);
        }

        // --- Palettes and render settings ---
        // The slider object: one member per parameter, named by its uniform,
        // holding the raw value's components as text.
        Json::Value Serialize() const;
        // Sets the raw value of every parameter whose uniform and component
        // count match a member of `sliders`.
        void Deserialize(Json::Value sliders);
        // Uniform name -> raw value as "%.5f" text (components separated by
        // single spaces), as the project database stores it.
        std::map<std::string, std::string> ToMap() const;
        // --- end of palettes and render settings ---

    private:
        friend class RenderSchemes;

        // Enumerates every subset of `remaining` onto `chosen` and appends
        // one variant per subset that the rules allow.
        void CompileVariants(std::vector<Option> chosen, std::vector<Option> remaining);
        void BuildVariant(const std::vector<Option>& chosen);
        // EnableOption without activating: true when the caller is to
        // activate the variant it moved to.
        bool SwitchOption(const std::string& name, bool on, bool applyRules);

        std::vector<Variant> m_variants;
        int m_activeVariant = 0;
        std::string m_name;
        std::string m_defaultDefines;
        std::vector<Option> m_options;
        std::map<std::string, Rule> m_rules;
        std::string m_fragmentShader;
        std::string m_vertexShader;
        // The four parameter lists and the saved per-channel intensities.
        RenderSliders m_sliders;
    };

    // The palette key that means "colour by the transfer function".
    static inline const std::string k_transferFunctionPaletteID = "transfer";

    // Copies the class-wide tables, then activates render 0 (which then
    // re-applies its own state). Needs the GL context.
    RenderSchemes();
    RenderSchemes(const RenderSchemes&);
    RenderSchemes& operator=(const RenderSchemes&);
    RenderSchemes(RenderSchemes&&) noexcept;
    RenderSchemes& operator=(RenderSchemes&&) noexcept;
    ~RenderSchemes();

    // Reads the scheme file (a path in the resources location) into the
    // class-wide tables, generates every render's variants (their programs
    // are built on first use) and loads the built-in palettes and the user's
    // colour maps.
    static void OpenSchemeFile(const char* path);
    // Releases the class-wide palette textures.
    static void Free();

    // The class-wide tables.
    static std::vector<Render>& GetRenders();
    static std::map<std::string, std::shared_ptr<SB::Texture>>& GetPalettes();
    static std::map<int, std::string>& GetOldPalettes();
    static std::map<std::string, Raster>& GetPaletteRaster();

    // Makes render `index` current. Unless `switchOnly`, the current
    // render's slider values and option states are carried over first.
    // An index outside the list changes nothing (logged unless the list is
    // empty).
    void ActivateRender(int index, bool switchOnly = false);
    void IncreaseCurrentRender();
    void DecreaseCurrentRender();
    // Stores the index; nothing else.
    void SetCurrentRenderID(int id) { m_currentRenderID = id; }
    int GetCurrentRenderID() const { return m_currentRenderID; }
    // The render at the index; null when the index names none (always so
    // with an empty render list), so callers check.
    Render* GetCurrentRender();
    Render* GetRender(int index);
    int GetRenderCount() const { return static_cast<int>(m_renders.size()); }
    // The render with which the slice views draw (index 3); null when the
    // file has fewer renders.
    Render* GetSliceRender();
    // Apply of the current render; nothing without one.
    void ApplyCurrentRender();
    TransferFunction* GetTransferFunction() { return &m_transferFunction; }

    // --- Palettes and render settings ---
    // Binds the current palette (or the transfer function) on unit 5; no
    // palette binds nothing.
    void ApplyCurrentPalette();
    // Makes a palette from an RGB8 or RGBA8 `raster` under `key` and makes it
    // current; the palette made before by AddPalette is dropped (a key that
    // names a loaded palette keeps that palette's texture). Other rasters are
    // refused with a logged error.
    void AddPalette(const std::string& key, const Raster& raster);
    // A copy of the current palette's pixels (sharing the bytes).
    Raster GetRaster() const;
    // The current palette's texture; null for none or the transfer function.
    std::shared_ptr<SB::Texture> GetCurrentPalette() const;
    std::string GetCurrentPaletteID() const { return m_currentPaletteID; }
    // The built-in number whose key is the current key; 0 when none is.
    int GetCurrentPaletteIDint() const;
    bool HasPalette(const std::string& key) const;
    // Step through the palette keys in key order, wrapping around.
    void NextPalette();
    void PreviousePalette();
    // By built-in number: ignored when negative or unknown.
    void SetCurrentPalette(int number);
    // By key ("transfer" and empty included): also takes the user
    // colour-map raster stored under the key. A key of no loaded palette is
    // refused with a logged error.
    void SetCurrentPalette(const std::string& key);
    // The render-settings document: active render, every render's enabled
    // options and sliders, the palette key.
    Json::Value Serialize() const;
    // A document, or a string holding one. What is not a JSON object changes
    // nothing; a palette that names no loaded palette leaves the current one
    // (both logged). The document's mode becomes current with the values
    // read for it.
    void Deserialize(Json::Value value);
    // The render settings in the project database under display preset
    // `preset` (0 is the project's own state). Keys too long for the
    // database and slider texts that are not numbers are skipped, logged;
    // a stored palette that is not loaded leaves the current one.
    void SaveShaderSettings(ProjectIO::Project& project, int preset = 0);
    void LoadShaderSettings(ProjectIO::Project& project, int preset = 0);
    // Whether the project keeps slider settings of the render at `index` in
    // the preset, which LoadShaderSettings restores.
    bool HasStoredRenderSettings(ProjectIO::Project& project, int preset, int index);
    // --- end of palettes and render settings ---

private:
    int32_t m_currentRenderID = 0;
    std::string m_currentPaletteID;
    Raster m_currentPaletteRaster;
    std::string m_addedPaletteID;
    std::vector<Render> m_renders;
    std::map<std::string, std::shared_ptr<SB::Texture>> m_palettes;
    std::map<std::string, Raster> m_paletteRasters;
    std::map<int, std::string> m_oldPalettes;
    TransferFunction m_transferFunction;
    // The render target whose colour texture holds the palette AddPalette
    // made; created at construction (0 x 0, no depth, linear, no alpha, sRGB).
    std::shared_ptr<SB::FBO> m_paletteFBO;
};
