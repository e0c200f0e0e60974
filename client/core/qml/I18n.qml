pragma Singleton
import QtQuick
import Velmora.Core

// The views' access to the client's language. Each function reads `revision` first: a binding that
// calls one of them depends on it, so every visible text and date re-evaluates when the language
// changes, without reloading anything.
QtObject {
    readonly property string locale: Client.i18n.language
    readonly property string localePreference: Client.i18n.preference

    // Saved with the other settings; the settings store hands it to the localization.
    function setLocalePreference(preference) {
        Client.settings.localePreference = preference;
    }

    function t(key, params) {
        Client.i18n.revision;
        return Client.i18n.translate(key, params || {});
    }

    function formatDate(value, language) {
        Client.i18n.revision;
        return Client.i18n.formatDate(value, language || "");
    }

    function formatTime(value, language) {
        Client.i18n.revision;
        return Client.i18n.formatTime(value, language || "");
    }

    function formatDateTime(value, language) {
        Client.i18n.revision;
        return Client.i18n.formatDateTime(value, language || "");
    }

    function formatNumber(value, options, language) {
        Client.i18n.revision;
        return Client.i18n.formatNumber(value, options || {}, language || "");
    }

    function formatRelativeTime(value, language) {
        Client.i18n.revision;
        return Client.i18n.formatRelativeTime(value, language || "");
    }

    function compare(a, b, language) {
        Client.i18n.revision;
        return Client.i18n.compare(a, b, language || "");
    }

    // A heading in capitals: t(key) upper-cased by the rules of the language.
    function upper(key, params) {
        Client.i18n.revision;
        return Client.i18n.toUpper(Client.i18n.translate(key, params || {}), "");
    }

    function toLower(text, language) {
        Client.i18n.revision;
        return Client.i18n.toLower(text, language || "");
    }
}
