import QtQuick
import QtQuick.Controls.Basic
import Velmora.Core

// The interface language: the system's, Turkish or English. Saved with the other settings and
// applied at once everywhere.
ComboBox {
    objectName: "localeChoice"
    implicitWidth: 260
    textRole: "label"
    valueRole: "value"
    model: [
        { value: "system", label: I18n.t("settings.audio.locale.system") },
        { value: "tr", label: I18n.t("settings.audio.locale.tr") },
        { value: "en", label: I18n.t("settings.audio.locale.en") }
    ]
    currentIndex: Math.max(0, model.findIndex(o => o.value === (I18n.localePreference || "system")))
    onActivated: index => I18n.setLocalePreference(model[index].value)
    Accessible.name: I18n.t("settings.audio.localeLabel")
}
