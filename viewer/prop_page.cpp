/*
 * Builds the control's property page: a fixed dialog template with an edit field and a check box,
 * a binding table that ties each item to a value name, and two accessors that move values between
 * the page and the control. Both accessors query the given object for IImageCtrlSettings and
 * return that failure unchanged, so objects without it are refused.
 */
#include "viewer/prop_page.h"

#include <string>

#include "viewer/image_ctrl.h"

namespace cam::viewer {
namespace {

class CImagePropPage final : public com::Object<CImagePropPage, com::PropertyPageImpl<CImagePropPage>> {
public:
    static const widgets::DialogTemplate& page_template() {
        using namespace widgets;
        static const DialogTemplate tmpl{
            .title = kImagePropPageCaption,
            .rect = {0, 0, 250, 62},
            .style = WS_CHILD | DS_CONTROL | DS_SETFONT,
            .items = {
                {std::string(kStaticClass), -1, "&Image Path:", {7, 9, 60, 17}, WS_CHILD | WS_VISIBLE | SS_LEFT},
                {std::string(kEditClass), kIdcImagePath, "", {62, 7, 243, 19},
                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
                {std::string(kButtonClass), kIdcAutoSize, "&Auto Size", {7, 27, 100, 37},
                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
            },
        };
        return tmpl;
    }
    static std::span<const com::PageBinding> page_bindings() {
        static const com::PageBinding bindings[] = {
            {kIdcImagePath, com::PageField::text, u"ImagePath"},
            {kIdcAutoSize, com::PageField::check, u"AutoSize"},
        };
        return bindings;
    }

    // The values the control keeps, through its settings interface.
    com::HRESULT get_value(com::IUnknown* object, const com::PageBinding& b, com::Variant* value) {
        com::ComPtr<IImageCtrlSettings> ctl;
        if (com::HRESULT hr = com::query(object, &ctl); com::failed(hr)) return hr;
        // Every binding other than the path item is treated as AutoSize.
        if (b.item == kIdcImagePath) {
            com::Bstr path;
            com::HRESULT hr = ctl->get_ImagePath(&path);
            // On failure the out value is left as the caller passed it.
            if (com::succeeded(hr)) *value = com::Variant(std::move(path));
            return hr;
        }
        bool on = false;
        com::HRESULT hr = ctl->get_AutoSize(&on);
        if (com::succeeded(hr)) *value = com::Variant(on);
        return hr;
    }
    com::HRESULT put_value(com::IUnknown* object, const com::PageBinding& b, const com::Variant& value) {
        com::ComPtr<IImageCtrlSettings> ctl;
        if (com::HRESULT hr = com::query(object, &ctl); com::failed(hr)) return hr;
        // The incoming variant is converted to the item's type first, e.g. a check state becomes
        // VT_BOOL; if conversion fails, the control is not touched.
        const com::VarType type = b.item == kIdcImagePath ? com::VT_BSTR : com::VT_BOOL;
        com::Variant v;
        if (com::HRESULT hr = value.change_type(type, &v); com::failed(hr)) return hr;
        return type == com::VT_BSTR ? ctl->put_ImagePath(v.bstr()) : ctl->put_AutoSize(v.boolean());
    }
};

}  // namespace

com::HRESULT create_image_prop_page(const com::Guid& iid, void** out) {
    return com::create_instance<CImagePropPage>(iid, out);
}

const com::ClassRecord& image_prop_page_record() {
    // The record registers the page class under its ProgId with the Apartment threading model.
    static const com::ClassRecord record{
        .clsid = kImagePropPageClsid,
        .description = "Network Camera Control Property Page",
        .progid = kImagePropPageProgId,
        .threading_model = "Apartment",
    };
    return record;
}

}  // namespace cam::viewer
