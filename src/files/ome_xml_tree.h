// The Mini-XML pieces both OME-XML documents of the library are built with:
// the tree's owner, element helpers, the settings map's entries and the
// namespaces of the 2015-01 schema and its Modulo annotation.
#pragma once

#include <mxml.h>

#include <cstdint>
#include <cstdio>

namespace orvane {

inline constexpr const char *kOmeNamespace = "http://www.openmicroscopy.org/Schemas/OME/2015-01";
inline constexpr const char *kSaNamespace = "http://www.openmicroscopy.org/Schemas/SA/2015-01";
inline constexpr const char *kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char *kSchemaLocation =
    "http://www.openmicroscopy.org/Schemas/OME/2015-01 http://www.openmicroscopy.org/Schemas/OME/2015-01/ome.xsd";
// The string already holds the opening !-- and the closing --, without angle brackets. Mini-XML
// can hold a comment as an element of such a name and adds the brackets on output. The text
// between must stay free of double hyphens, which XML forbids inside a comment.
inline constexpr const char *kWarningComment =
    "!-- Warning: this comment is an OME-XML metadata block, which contains crucial dimensional parameters "
    "and other important metadata. Please edit cautiously (if at all), and back up the original data before "
    "doing so. For more information, see the OME-TIFF web site: "
    "http://www.openmicroscopy.org/site/support/ome-model/ome-tiff/ --";
inline constexpr const char *kModuloNamespace = "openmicroscopy.org/omero/dimension/modulo";
inline constexpr const char *kModuloDescription =
    "For a description of how 6D, 7D, and 8D data is stored using the Modulo extension see "
    "http://www.openmicroscopy.org/site/support/ome-model/developers/6d-7d-and-8d-storage.html";
inline constexpr const char *kModuloAdditions = "http://www.openmicroscopy.org/Schemas/Additions/2011-09";

// mxmlDelete frees a node with all its descendants, so only the root needs an owner; pointers
// returned by the helpers below dangle once it is gone.
struct TreeDeleter {
    void operator()(mxml_node_t *node) const noexcept { mxmlDelete(node); }
};

// Mini-XML appends the new node after the parent's existing children, so the order of calls is the
// order in the document.
inline mxml_node_t *element(mxml_node_t *parent, const char *name) { return mxmlNewElement(parent, name); }

inline mxml_node_t *elementWithId(mxml_node_t *parent, const char *name, const char *id) {
    mxml_node_t *node = mxmlNewElement(parent, name);
    mxmlElementSetAttr(node, "ID", id);
    return node;
}

// The Modulo annotation `id` under `annotations`: its ModuloAlongT element,
// for the caller's attributes.
inline mxml_node_t *addModuloAlongT(mxml_node_t *annotations, const char *id) {
    // The SA: prefix is plain text to Mini-XML; it resolves only if setOmeNamespaces has declared
    // it on the root.
    mxml_node_t *modulo = elementWithId(annotations, "SA:XMLAnnotation", id);
    mxmlElementSetAttr(modulo, "Namespace", kModuloNamespace);
    mxmlNewText(element(modulo, "SA:Description"), 0, kModuloDescription);
    mxml_node_t *root = element(element(modulo, "SA:Value"), "Modulo");
    mxmlElementSetAttr(root, "namespace", kModuloAdditions);
    return element(root, "ModuloAlongT");
}

// The root's namespace declarations and schema location.
inline void setOmeNamespaces(mxml_node_t *ome) {
    mxmlElementSetAttr(ome, "xmlns:ome", kOmeNamespace);
    mxmlElementSetAttr(ome, "xmlns:SA", kSaNamespace);
    mxmlElementSetAttr(ome, "xmlns:xsi", kXsiNamespace);
    mxmlElementSetAttr(ome, "xsi:schemaLocation", kSchemaLocation);
}

// The settings entries: one "ome:M" element per key, the value as text.
class SettingsMap {
  public:
    explicit SettingsMap(mxml_node_t *value) : value_(value) {}

    // Keys are not compared, so a repeated key gives a second entry. mxmlNewText copies the
    // string, which lets integer and binWidth pass a local buffer.
    void text(const char *key, const char *value) {
        mxml_node_t *entry = mxmlNewElement(value_, "ome:M");
        mxmlElementSetAttr(entry, "K", key);
        mxmlNewText(entry, 0, value);
    }
    void integer(const char *key, uint32_t value) {
        char buffer[16];
        // The cast prints the bits as signed: 0xFFFFFFFF comes out as -1. The longest result,
        // -2147483648, takes 12 bytes with its terminator.
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int32_t>(value));
        text(key, buffer);
    }
    void binWidth(const char *key, double picoseconds) {
        char buffer[48];
        // Rounds to three decimals, so 12.3456 becomes 12.346.
        std::snprintf(buffer, sizeof buffer, "%.3f", picoseconds);
        text(key, buffer);
    }

  private:
    mxml_node_t *value_;
};

}  // namespace orvane
