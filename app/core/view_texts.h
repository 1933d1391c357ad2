// The fixed texts of the views (qsTr("<Arabic text>") in QML) in the language in force: a
// change of language re-evaluates every one of them, and sets the toolkit's locale.
#pragma once

class QQmlEngine;

namespace vantor {

// Sets the toolkit's locale for the language in force.
void applyLocale();

// Translates the views of `engine` from now on; the translator goes with the engine.
void installViewTexts(QQmlEngine& engine);

}  // namespace vantor
