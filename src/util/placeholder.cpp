namespace vc {}
