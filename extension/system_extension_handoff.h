#pragma once
// The hand-over record {"config": text} that the host puts into the start options and the saved
// provider configuration in the direct packaging, and the seeding of the shipped rule sets.
#include <optional>
#include <string>

#include <QString>

#include "foundation/json.h"

namespace kelvarn {

struct SystemExtensionHandoff {
    std::string config; // never empty

    // The start options win over the saved provider configuration; the first source that has
    // "config" decides. None when neither has it. Throws ExtensionError for an empty or
    // non-text "config". Null pointers and non-objects count as absent sources.
    static std::optional<SystemExtensionHandoff> resolve(const tv::Json *options, const tv::Json *providerConfiguration);

    // Copies the ".srs" files of <resources>/rules into <workingDir>/rules unless a file of the
    // same name and size is there already. Answers how many are in place. Never throws.
    static int seedBundledRuleSets(const QString &workingDir, const std::optional<QString> &resourceDir);
    // The same from the main bundle's resources.
    static int seedBundledRuleSets(const QString &workingDir);

    // The extension's resource folder inside its bundle.
    static std::optional<QString> bundleResourceDirectory();
};

} // namespace kelvarn
