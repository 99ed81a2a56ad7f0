/*
 * Supplies the control's property page class, with an empty dialog template and no field bindings,
 * plus its creation function and the registration record the library's class table lists.
 */
#include "audio/earlink_prop_page.h"

#include <string>

namespace cam::audio {
namespace {

class CEarlinkUIPropPage final
    : public com::Object<CEarlinkUIPropPage, com::PropertyPageImpl<CEarlinkUIPropPage>> {
public:
    // A function-local static built on first call, so every page shares one template and the
    // returned reference stays valid.
    static const widgets::DialogTemplate& page_template() {
        using namespace widgets;
        static const DialogTemplate tmpl{
            .title = kEarlinkPropPageCaption,
            .rect = {0, 0, 250, 62},
            .style = WS_CHILD | DS_CONTROL | DS_SETFONT,
            .items = {},
        };
        return tmpl;
    }
    // An empty span, since the template has no items to bind.
    static std::span<const com::PageBinding> page_bindings() { return {}; }
};

}  // namespace

com::HRESULT create_earlink_prop_page(const com::Guid& iid, void** out) {
    return com::create_instance<CEarlinkUIPropPage>(iid, out);
}

const com::ClassRecord& earlink_prop_page_record() {
    static const com::ClassRecord record{
        .clsid = kEarlinkPropPageClsid,
        .description = "EarlinkUI Property Page",
        .progid = kEarlinkPropPageProgId,
        .threading_model = "Apartment",
    };
    return record;
}

}  // namespace cam::audio
