#include "core/view_texts.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlEngine>

#include "core/app_translations.h"
#include "core/vantor_app.h"
#include "ui/text_translator.h"

namespace vantor {

void applyLocale() { QLocale::setDefault(QLocale(VantorApp::instance().localeName())); }

void installViewTexts(QQmlEngine& engine) {
  auto* translator = new TextTranslator([](const QString& text) { return appText(text); }, &engine);
  QCoreApplication::installTranslator(translator);
  QObject::connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, translator,
                   [translator, &engine] {
                     applyLocale();
                     translator->forget();
                     engine.retranslate();
                   });
}

}  // namespace vantor
